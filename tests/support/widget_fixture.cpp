// Fixture for widgets drawn frame by frame on the test OpenGL context.
#include "tests/support/widget_fixture.h"

#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"

void gl_widget_test::SetUp()
{
	gl_test::SetUp();
	mnw_set_defaults();
	// The sub-window sits at the origin with the size and type given to the constructor, 800 x 600
	// and type 1 by default.
	mnw.wind_x = mnw.wind_y = 0;
	mnw.wind_dx = dx_;
	mnw.wind_dy = dy_;
	mnw.wind_type = type_;
	mnw.menu_open = -1;
	no_mouse();
	focus_id = 0;
	active_popup_code = select_popup_code = popup_menu_select = 0;
	OGL_setstate_forget();
	BTN_begin_focus_ring();
}

void gl_widget_test::TearDown()
{
	focus_id = 0;
	mnw.menu_open = -1;
	active_popup_code = 0;
	// Clearing the help text keeps the next test from starting with the previous one's.
	stls[stls_entry_help].clear();
	BTN_begin_focus_ring();
}

void gl_widget_test::no_mouse()
{
	// The header's "far outside every widget": -1000 lies left of and below any sub-window the
	// fixture sets up.
	mnw.mouse_x = mnw.mouse_y = -1000;
	mnw.mouse_click = mnw.mouse_down = mnw.mouse_hold = 0;
}

void gl_widget_test::press(float x, float y)
{
	mnw.mouse_x = x;
	mnw.mouse_y = y;
	mnw.mouse_click = mnw.mouse_down = 1;
	// Like the frame clock, a press drops any keyboard focus before the widgets see it.
	BTN_unfocus_any();
}

void gl_widget_test::hold(float x, float y)
{
	mnw.mouse_x = x;
	mnw.mouse_y = y;
	// The click flag is cleared, so only the frame of press() counts as a click and later frames
	// see a drag.
	mnw.mouse_click = 0;
	mnw.mouse_down = 1;
}
