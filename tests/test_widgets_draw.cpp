// Frames, panels and buttons drawn on a real context: what reaches OpenGL
// (through the call recorder), how the widgets act on the mouse, the atlas
// cells they cut, and a page of every kind read back at chosen pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_init.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OGL/OGL_font.h"
#include "DIzivoz/OGL/OGL_ren.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "DIzivoz/OOPS_cpp/butn_files.h"
#include "DIzivoz/OOPS_cpp/butn_layout.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/OOPS_cpp/tman.h"
#include "DIzivoz/OOPS_cpp/xmap.h"
#include "DIzivoz/TEX/TEX_png.h"
#include "tests/support/files_tmp.h"
#include "tests/support/gl_context.h"
#include "tests/support/tex_fixtures.h"
#include "tests/support/widget_fixture.h"

namespace {

// One recorded vertex, paired with the texture coordinate that was current when it was sent. s and
// t are still in the 0..1 range here.
struct vtx {
	float x, y, s, t;
};

// The textured vertices of the recorded calls, in order.
std::vector<vtx> vertices(const gl_recorder& rec)
{
	// Walks the recorded call strings in order. A TexCoord2f line only updates the current s and
	// t. Each Vertex2f line emits a vertex carrying them, so a vertex sent before any TexCoord2f
	// gets 0, 0. Lines matching neither pattern are skipped.
	std::vector<vtx> out;
	float s = 0, t = 0;
	for (const std::string& c : rec.calls()) {
		float a, b;
		if (std::sscanf(c.c_str(), "TexCoord2f(%f, %f)", &a, &b) == 2) s = a, t = b;
		else if (std::sscanf(c.c_str(), "Vertex2f(%f, %f)", &a, &b) == 2) out.push_back({a, b, s, t});
	}
	return out;
}

// Quads as (x0, x1, y0, y1) and their atlas rectangle in texture pixels.
struct quad {
	float x0, x1, y0, y1, u0, u1, v0, v1;
};
// Groups the vertices in fours, one quad each, so the widgets must draw plain quads for this to
// mean anything. A trailing group of one to three vertices is dropped. s and t are scaled by tw
// and th into texture pixels, so s = 0.5 on the default 512 atlas gives u = 256.
std::vector<quad> quads(const gl_recorder& rec, float tw = 512, float th = 512)
{
	std::vector<quad> out;
	const std::vector<vtx> v = vertices(rec);
	for (size_t i = 0; i + 3 < v.size(); i += 4) {
		// The 1e9 and -1e9 seeds let the first vertex's values win every min and max.
		quad q{1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f, 1e9f, -1e9f};
		for (size_t k = i; k < i + 4; ++k) {
			q.x0 = std::min(q.x0, v[k].x), q.x1 = std::max(q.x1, v[k].x);
			q.y0 = std::min(q.y0, v[k].y), q.y1 = std::max(q.y1, v[k].y);
			q.u0 = std::min(q.u0, v[k].s * tw), q.u1 = std::max(q.u1, v[k].s * tw);
			q.v0 = std::min(q.v0, v[k].t * th), q.v1 = std::max(q.v1, v[k].t * th);
		}
		out.push_back(q);
	}
	return out;
}

// Every test runs on a 700 x 500 sub-window context. Expected edges such as 700 - 25 or 500 - 38
// come from this size.
class WidgetDraw : public gl_widget_test {
protected:
	WidgetDraw() : gl_widget_test(700, 500) {}
	// Sets both mouse_click and mouse_down, which is a fresh press. Tests that want a held mouse
	// zero mouse_click afterwards.
	static void click(float x, float y)
	{
		mnw.mouse_x = x;
		mnw.mouse_y = y;
		mnw.mouse_click = mnw.mouse_down = 1;
	}
};

TEST_F(WidgetDraw, ButtonBarReachesOpenGLAsFourPieces)
{
	// Moving the sub-window origin to x = 5 shifts every expected x below by 5.
	mnw.wind_x = 5;
	gl_recorder rec;
	BTN_frame1(2, 100.4f, 50, 61, 0);
	EXPECT_EQ(rec.count("Begin"), 1);
	const std::vector<quad> q = quads(rec);
	ASSERT_EQ(q.size(), 4u);
	// Each row holds x0, x1, u0 and u1 before the origin shift. The end pieces are 10 units wide.
	// The third piece samples only 7.619 texels across its 10 units.
	const float want[4][4] = {{69, 79, 304, 314}, {79, 111, 314, 346}, {111, 121, 314, 321.619f}, {121, 131, 346, 356}};
	for (int i = 0; i < 4; ++i) {
		EXPECT_FLOAT_EQ(q[i].x0, want[i][0] + 5) << i;  // the sub-window origin is added
		EXPECT_FLOAT_EQ(q[i].x1, want[i][1] + 5) << i;
		EXPECT_NEAR(q[i].u0, want[i][2], 0.01) << i;
		EXPECT_NEAR(q[i].u1, want[i][3], 0.01) << i;
		// All four pieces come from the same strip at the top of the atlas, rows 486 to 512.
		EXPECT_NEAR(q[i].v0, 486, 0.01);
		EXPECT_NEAR(q[i].v1, 512, 0.01);
	}
}

TEST_F(WidgetDraw, PanelsOnTheirTexturesAndTheTitleBarBoxes)
{
	{
		gl_recorder rec;
		BTN_frame2(11, 20, 30, 200, 100, "");
		const std::vector<quad> q = quads(rec);
		ASSERT_GT(q.size(), 2u);
		// In the expectation, the first quad is a 35 x 30 piece at (11, 16).
		EXPECT_FLOAT_EQ(q[0].x0, 11);
		EXPECT_FLOAT_EQ(q[0].x1, 46);
		EXPECT_FLOAT_EQ(q[0].y0, 16);
		EXPECT_FLOAT_EQ(q[0].y1, 46);
		// The two title-bar boxes of the sub-window come after the panel.
		const quad& right = q.back();
		// The right title-bar box sits 25 units in from the context's right edge and reaches 1
		// unit below its top.
		EXPECT_FLOAT_EQ(right.x0, 700 - 25);
		EXPECT_FLOAT_EQ(right.y1, 500 - 1);
		EXPECT_NEAR(right.u0, 120, 0.01);
	}
	{
		// Without the boxes, the last quad is the panel's own piece, and its atlas cut ends at u =
		// 101.
		mnw.wind_type = 0;  // the main screen has no title-bar boxes
		gl_recorder rec;
		BTN_frame2(11, 20, 30, 200, 100, "");
		EXPECT_NEAR(quads(rec).back().u1, 101, 0.01);
	}
	{
		gl_recorder rec;
		BTN_frame2(20, 10, 50, 190, 453, "");
		// This style is read against a 1024 x 128 texture, so the quads are scaled by that size
		// rather than 512 x 512.
		const std::vector<quad> q = quads(rec, 1024, 128);
		EXPECT_NEAR(q.front().u0, 982, 0.01);
		EXPECT_NEAR(q.front().v0, 2, 0.01);
		EXPECT_NEAR(q.back().u1, 1023, 0.01);
		EXPECT_NEAR(q.back().v1, 43, 0.01);
	}
}

TEST_F(WidgetDraw, SubWindowPanelsArePlacedOneAfterAnother)
{
	float nx = 0, ny = 0;
	gl_recorder rec;
	BTN_subwin(34, 16, -1, -1, 345, -1, "", &nx, &ny);
	// The numbers fit the panel's far edges plus a gap of 10: 10 + 345 + 10 = 365 and 10 + 428 +
	// 10 = 448.
	EXPECT_FLOAT_EQ(nx, 365);
	EXPECT_FLOAT_EQ(ny, 448);
	const std::vector<quad> q = quads(rec);
	// Style 16 reaches 2 units past the panel (10, 10) 345 x 428.
	EXPECT_FLOAT_EQ(q.front().x0, 8);
	EXPECT_FLOAT_EQ(q.front().y0, 8);
	EXPECT_FLOAT_EQ(q.back().x1, 357);
	EXPECT_FLOAT_EQ(q.back().y1, 440);

	rec.clear();
	mnw.wind_type = 0;
	BTN_fillwin(0, 21);
	const std::vector<quad> w = quads(rec);
	ASSERT_FALSE(w.empty());
	// Every quad of the filled window must cut from u 102 to 202, so no other style's cells
	// appear.
	for (const quad& p : w) {
		EXPECT_GE(p.u0, 102 - 0.01);  // only the window panel of style 12
		EXPECT_LE(p.u1, 202 + 0.01);
	}
	// The last piece reaches 9 units past the context's width and 4 past its height.
	EXPECT_FLOAT_EQ(w.back().x1, 709);
	EXPECT_FLOAT_EQ(w.back().y1, 504);
}

TEST_F(WidgetDraw, BadFrameCallsEndInFatalAlerts)
{
	// Each case pairs an expected first alert line with a call that should be refused. There are
	// out-of-range styles and non-integer centres for BTN_frame0.
	const struct {
		const char* text;
		std::function<void()> call;
	} cases[] = {
		{"Bad BTN_frame1 call!", [] { BTN_frame1(6, 10, 10, 50, 0); }},
		{"Bad BTN_frame0 call!", [] { BTN_frame0(5, 10, 10, 50); }},
		{"BTN_frame0 non-int x_center!", [] { BTN_frame0(6, 10.5f, 10, 50); }},
		{"BTN_frame0 non-int y_center!", [] { BTN_frame0(6, 10, 3.25f, 50); }},
		{"Bad BTN_frame2 call!", [] { BTN_frame2(21, 0, 0, 50, 50, "x"); }},
		{"Bad BTN_frame2 call!", [] { BTN_frame2(10, 0, 0, 50, 50, "x"); }},
	};
	for (const auto& c : cases) {
		// Alerts are cleared per case so the count of one belongs to this call alone.
		alerts.clear();
		gl_recorder rec;
		c.call();
		ASSERT_EQ(alerts.size(), 1u) << c.text;
		EXPECT_EQ(alerts[0].line1, c.text);
		EXPECT_EQ(alerts[0].kind, alert_fatal);
		EXPECT_EQ(alerts[0].source_file, "DIzivoz/OOPS_cpp/butn");
		// A refused call must stop before any Begin reaches OpenGL.
		EXPECT_EQ(rec.count("Begin"), 0) << c.text << ": nothing is drawn";
	}
}

TEST_F(WidgetDraw, PushButtonHitBoxAndPressedLook)
{
	// Width 0 and an empty label: 21 wide, edges included.
	click(110.5f, 100);
	// The hit box spans 100 ± 10.5 across. 110.5 is on its edge and counts, while 110.6 is
	// outside.
	EXPECT_EQ(BTN_action(100, 100, 0, 0, 0, "", "-"), 1);
	click(110.6f, 100);
	EXPECT_EQ(BTN_action(100, 100, 0, 0, 0, "", "-"), 0);
	click(100, 110);
	EXPECT_EQ(BTN_action(100, 100, 0, 0, 0, "", "-"), 1);

	// A mode-1 press draws the pressed bar and swaps once; mode 0 and a lit
	// button do not swap.
	const std::string swap = gl_call_text("Color4f", 1.0f, 1.0f, 1.0f, 1.0f);
	// Cases are (lit, mode, expected swaps). Modes 1 and 2 swap once when unlit; mode 0 and a lit
	// button never swap.
	const struct { int lit, mode, swaps; } cases[] = {{0, 1, 1}, {0, 0, 0}, {1, 1, 0}, {0, 2, 1}};
	for (const auto& c : cases) {
		gl_recorder rec;
		click(100, 100);
		EXPECT_EQ(BTN_action(100, 100, 80, c.lit, c.mode, "Next", "-"), 1);
		int swaps = 0;
		// Adding the bool counts exact matches only.
		for (const std::string& call : rec.calls()) swaps += call == swap;
		EXPECT_EQ(swaps, c.swaps) << "lit " << c.lit << " mode " << c.mode;
	}
}

TEST_F(WidgetDraw, AnOpenMenuSilencesButtonsButNotTheTitleBarBoxes)
{
	// With a menu open, the button and the check box return 0 and leave the variable and the help
	// text alone.
	mnw.menu_open = 2;
	int v = 0;
	click(100, 100);
	EXPECT_EQ(BTN_action(100, 100, 80, 0, 1, "Go", "-"), 0);
	EXPECT_EQ(BTN_bool(100, 100, &v, "Tick{?Help here", 0), 0);
	EXPECT_EQ(v, 0);
	EXPECT_EQ(stls[stls_entry_help], "");
	// The left title-bar box at (16, 490) still answers while the menu is open.
	click(16, 490);
	EXPECT_EQ(BTN_zap_boxes(0), 1);

	// With no menu and the mouse only hovering, BTN_bool returns 0 but still sets the help text to
	// what follows "{?" in the label.
	mnw.menu_open = -1;
	no_mouse();
	mnw.mouse_x = 100, mnw.mouse_y = 100;
	EXPECT_EQ(BTN_bool(100, 100, &v, "Tick{?Help here", 0), 0);
	EXPECT_EQ(stls[stls_entry_help], "Help here");
}

TEST_F(WidgetDraw, LeftTitleBoxReturnsBeforeTheRightIsDrawn)
{
	gl_recorder rec;
	click(16, 490);
	// A hit on the left box returns after drawing its single quad, before the right box.
	EXPECT_EQ(BTN_zap_boxes(0), 1);
	EXPECT_EQ(quads(rec).size(), 1u);
	rec.clear();
	click(700 - 16, 490);
	EXPECT_EQ(BTN_zap_boxes(1), 1);
	const std::vector<quad> q = quads(rec);
	ASSERT_EQ(q.size(), 2u);
	// The right box's second quad is cut from atlas row 197 up.
	EXPECT_NEAR(q[1].v0, 197, 0.01);
	rec.clear();
	// A click mid-bar hits neither box.
	click(350, 490);
	EXPECT_EQ(BTN_zap_boxes(0), 0);
}

TEST_F(WidgetDraw, ChoicesEditTheirVariables)
{
	int choice = 2;
	click(50, 50);
	// Clicking the option that is already chosen still returns 1 and keeps the value.
	EXPECT_EQ(BTN_is_int(50, 50, &choice, 2, "|Two"), 1) << "a click on the set choice still counts";
	EXPECT_EQ(choice, 2);
	EXPECT_EQ(BTN_is_int(50, 50, &choice, 3, "|Three"), 1);
	EXPECT_EQ(choice, 3);

	// A nonzero byte shows as ticked. Without a press, the call only draws box and tick and leaves
	// 7 unchanged.
	unsigned char byte = 7;
	no_mouse();
	{
		gl_recorder rec;
		BTN_xbyt(50, 50, &byte, "");
		ASSERT_EQ(quads(rec).size(), 2u) << "box and tick";
		EXPECT_NEAR(quads(rec)[1].v0, 197, 0.01);
	}
	EXPECT_EQ(byte, 7);
	// The mouse stays marked as clicked, so each call toggles: 7 becomes 0, then 0 becomes 1.
	click(50, 50);
	BTN_xbyt(50, 50, &byte, "");
	EXPECT_EQ(byte, 0);
	BTN_xbyt(50, 50, &byte, "");
	EXPECT_EQ(byte, 1);

	bool flag = true;
	// The same toggle works for bool and char: true becomes false, and 0 becomes 1.
	BTN_xbol(50, 50, &flag, "");
	EXPECT_FALSE(flag);
	char c = 0;
	BTN_xchr(50, 50, &c, "");
	EXPECT_EQ(c, 1);
}

TEST_F(WidgetDraw, TabHitBoxIsUneven)
{
	// Tab 0 of row 0 is centred at (53, 462).
	const float cx = 53, cy = 500 - 38;
	// The hit range runs from 50 left of the centre to 40 right of it, both ends inclusive.
	// Anything past those edges misses and leaves var at 0.
	const struct { float mx; int hit; } cases[] = {{cx - 50, 1}, {cx + 40, 1}, {cx - 51, 0}, {cx + 41, 0}, {cx + 45, 0}};
	for (const auto& c : cases) {
		int var = 0;
		click(c.mx, cy);
		EXPECT_EQ(BTN_tab(0, 0, &var, 4, "Tab"), c.hit) << c.mx;
		EXPECT_EQ(var, c.hit ? 4 : 0) << c.mx;
	}
	gl_recorder rec;
	int var = 4;
	no_mouse();
	BTN_tab(1, 1, &var, 4, "");
	const quad q = quads(rec).at(0);
	// The expected numbers fit tabs placed 88 apart and rows 32 lower, with the quad starting 49
	// left of the centre.
	EXPECT_FLOAT_EQ(q.x0, 88 + 53 - 49);
	EXPECT_FLOAT_EQ(q.y1, 500 - 38 - 32 + 13);
	EXPECT_NEAR(q.v0, 486, 0.01);
}

TEST_F(WidgetDraw, DialFollowsTheHeldMouse)
{
	// Headings are in degrees, clockwise from straight up. Left gives 270, up-right gives 45, and
	// up gives 0. A point 31 to the right leaves 123 untouched.
	const struct { float dx, dy; float want; } cases[] = {{-10, 0, 270}, {10, 10, 45}, {0, 25, 0}, {31, 0, 123}};
	for (const auto& c : cases) {
		float heading = 123;
		click(200 + c.dx, 200 + c.dy);
		// The dial follows a held mouse, not a fresh click.
		mnw.mouse_click = 0;  // held, not just pressed
		plot_dir(200, 200, &heading, 0);
		EXPECT_NEAR(heading, c.want, 1e-3) << c.dx << "," << c.dy;
	}
	float heading = 359.5f;
	no_mouse();
	// In mode 1, with no mouse, the heading keeps its value.
	plot_dir(200, 200, &heading, 1);
	EXPECT_FLOAT_EQ(heading, 359.5f);
}

// The atlas as the program reads it, rows from the bottom.
struct atlas_pixels {
	int w = 0, h = 0;
	std::vector<unsigned char> px;
	// Loads the PNG as RGBA. If the load does not report 1, w and h stay 0 and px stays empty.
	explicit atlas_pixels(const std::string& path)
	{
		xmap_class file(path);
		unsigned char* p = nullptr;
		TEX_image_desc d;
		if (TEX_load_png(path, &file, p, GL_RGBA, 0, 0, 0, d) == 1) {
			w = d.width, h = d.height;
			px.assign(p, p + size_t(w) * h * 4);
		}
		free(p);
	}
	// Counts the pixels with nonzero alpha, byte 3, inside the cell, rounding its edges outward.
	// Rows at or beyond h wrap back to the start.
	int painted(float u0, float u1, float v0, float v1) const
	{
		int n = 0;
		for (int v = (int)std::floor(v0); v < (int)std::ceil(v1); ++v)
			for (int u = (int)std::floor(u0); u < (int)std::ceil(u1); ++u)
				n += px[(size_t(v % h) * w + u) * 4 + 3] > 0;
		return n;
	}
};

TEST_F(WidgetDraw, EveryCellTheWidgetsCutHoldsPaint)
{
	// Each quad a widget draws must cut at least one pixel with nonzero alpha from the real atlas.
	const atlas_pixels atlas(std::string(VENTORA_TEST_BIN_DIR) + "/Resources/interface.png");
	ASSERT_EQ(atlas.w, 512);
	const struct { const char* what; std::function<void()> draw; } kinds[] = {
		{"bars", [] { for (int s : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10}) BTN_frame1(s, 300, 200, 120, 0); }},
		{"vertical bar", [] { BTN_frame0(6, 300, 200, 100); }},
		{"panels", [] { for (int s = 11; s <= 19; ++s) BTN_frame2(s, 100, 100, 300, 200, ""); }},
		{"check boxes", [] { int on = 1; BTN_bool(50, 50, &on, "", 0); BTN_bool(50, 50, &on, "", 1); }},
		{"tabs", [] { int v = 1; BTN_tab(0, 0, &v, 1, ""); BTN_tab(1, 0, &v, 2, ""); }},
		{"dial", [] { float h = 0; plot_dir(100, 100, &h, 0); plot_dir(100, 100, &h, 1); }},
		{"title-bar boxes", [] { BTN_zap_boxes(0); BTN_zap_boxes(1); }},
		{"menu arrow", [] { BTN_util_element(50, 50, 167, 187, 9, 9, 0); }},
	};
	for (const auto& k : kinds) {
		gl_recorder rec;
		k.draw();
		const std::vector<quad> q = quads(rec);
		ASSERT_FALSE(q.empty()) << k.what;
		for (const quad& c : q) {
			if (c.u1 - c.u0 < 0.5f || c.v1 - c.v0 < 0.5f) continue;  // an empty cut tile
			EXPECT_GT(atlas.painted(c.u0, c.u1, c.v0, c.v1), 0)
			    << k.what << ": " << c.u0 << ".." << c.u1 << " x " << c.v0 << ".." << c.v1;
		}
	}
}

// Start-up's colours 34-47 from the atlas's sample pixels.
void sample_theme(const atlas_pixels& a)
{
	auto px = [&](int u, int v) { return &a.px[(size_t(v) * a.w + u) * 4]; };
	const int slots[] = {34, 35, 36, 37, 38, 40, 41, 42, 43, 45, 46, 47};
	for (int i = 0; i < 12; ++i) {
		const unsigned char* p = px(319, 155 - 8 * i);
		colr.assign(slots[i], p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
	}
	const unsigned char* p = px(395, 115);
	colr.assign(44, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
	for (int c = 0; c < 3; ++c) colr.rgb[39][c] = (colr.rgb[35][c] + colr.rgb[38][c]) / 2;
}

TEST_F(WidgetDraw, PageOfEveryKindLooksRightOnScreen)
{
	const atlas_pixels atlas(std::string(VENTORA_TEST_BIN_DIR) + "/Resources/interface.png");
	ASSERT_EQ(atlas.w, 512);
	sample_theme(atlas);
	MACIBM_alloc_scratch();
	// Both textures must load before drawing. An empty alert list confirms that neither load
	// raised one.
	ASSERT_GT(tman.load_texture(tex_fail_fatal, 392, 0x702, tex_loaded, "RESOURCE:interface.png"), 0);
	ASSERT_GT(tman.load_texture(tex_fail_fatal, 395, 0x502, tex_loaded, "RESOURCE:elements_English.png"), 0);
	ASSERT_TRUE(alerts.empty());

	// An 800 x 600 window showing a 700 x 500 sub-window in its middle.
	mnw.wind_x = 50, mnw.wind_y = 50;
	gl_pixel_view();
	OGL_nrml_colors();  // start-up sets ordinary alpha blending
	stls[stls_entry_title] = "Widgets";
	int tick = 0, radio = 1, tab = 0;
	float heading = 45;
	// Redraws the whole page. It is called again after each change of mouse state, so widgets read
	// the new input.
	auto page = [&] {
		gl.ClearColor(0.5f, 0.5f, 0.5f, 1);
		gl.Clear(GL_COLOR_BUFFER_BIT);
		OGL_plot_back_col();
		BTN_fillwin(1, 1);
		float nx, ny;
		BTN_subwin(40, 13, -1, -1, 330, 300, "Choices", &nx, &ny);
		BTN_subwin(40, 15, nx, 10, -1, 300, "Progress", &nx, &ny);
		BTN_action(100, 60, 120, 0, 0, "Normal", "-");
		BTN_action(250, 60, 120, 1, 0, "Lit", "-");
		BTN_bool(60, 250, &tick, "|Tick me", 0);
		BTN_is_int(60, 220, &radio, 1, "|First");
		BTN_is_int(60, 200, &radio, 2, "|Second");
		BTN_tab(0, 2, &tab, 0, "General");
		BTN_tab(1, 2, &tab, 1, "Network");
		plot_dir(250, 200, &heading, 1);
		BTN_frame1(4, 520, 250, 280, 0);
		BTN_frame1(5, 450, 250, 140, 0);
		BTN_frame1(9, 450, 200, 80, 0);
		BTN_frame1(10, 450, 160, 100, 0);
		BTN_frame0(6, 620, 120, 100);
		BTN_frame2(20, 400, 30, 250, 80, "Wizard panel");
	};
	no_mouse();
	page();
	// Reads one pixel from the framebuffer and keeps only red, green and blue.
	auto pixel = [](int x, int y) {
		unsigned char p[4] = {0, 0, 0, 0};
		gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
		return std::vector<int>{p[0], p[1], p[2]};
	};
	// Brightness is the integer mean of the three channels.
	auto lum = [](const std::vector<int>& c) { return (c[0] + c[1] + c[2]) / 3; };
	// Window origin (50, 50): a normal button's middle is white-ish, the lit
	// one tinted with the accent (blue above red), the panel light, the
	// sub-window title bar the accent.
	const std::vector<int> normal = pixel(50 + 60, 50 + 60), lit = pixel(50 + 210, 50 + 60);
	// Pixel reads add the 50, 50 window origin to the widget coordinates.
	EXPECT_GT(lum(normal), 235);
	EXPECT_GT(lit[2], lit[0] + 20);
	EXPECT_GT(lum(pixel(50 + 200, 50 + 40)), 230) << "panel";
	// This is 8 units below the sub-window's top, inside its title bar.
	const std::vector<int> bar = pixel(50 + 350, 50 + 500 - 8);
	EXPECT_GT(bar[2], bar[0] + 80) << "title bar";
	const std::vector<int> box_before = pixel(50 + 60, 50 + 253);

	// A click on the check box ticks it: its middle turns to the accent.
	click(60, 252);
	page();
	EXPECT_EQ(tick, 1);
	// A second page with no mouse shows the ticked box without the press.
	no_mouse();
	page();
	// Sampled 4 units down and left of where the box was read before.
	const std::vector<int> box_after = pixel(50 + 60 - 4, 50 + 253 - 4);
	EXPECT_GT(lum(box_before), 230);
	EXPECT_GT(box_after[2], box_after[0] + 80);

	// Keep the page for looking at.
	MACIBM_alloc_scratch();
	// Reads the whole 800 x 600 frame as RGB into scratch_array, which write_png_to_disk saves
	// with 3 channels.
	gl.ReadPixels(0, 0, 800, 600, GL_RGB, GL_UNSIGNED_BYTE, scratch_array);
	EXPECT_EQ(write_png_to_disk(std::string(VENTORA_TEST_BIN_DIR) + "/widget_page.png", 800, 600, 3), 1);
}

}  // namespace

namespace {

TEST_F(WidgetDraw, BoxedValueIsSizedByItsFont)
{
	const struct { int charset; const char* value; float half; } cases[] = {
		{1, "abc", 21},   // 10 per byte + 7 = 37, drawn 2 x 19 + 4
		{7, "abc", 52},   // unknown font: 100 wide
	};
	for (const auto& c : cases) {
		gl_recorder rec;
		// The first quad is the left edge of the value box. Its x0 is 200 minus half the width
		// chosen for the font.
		OGL_boxed_string(200, 100, "Left|Right", c.value, c.charset, 45);
		const std::vector<quad> q = quads(rec);
		ASSERT_FALSE(q.empty());
		EXPECT_FLOAT_EQ(q.front().x0, 200 - c.half) << c.charset;
		EXPECT_NEAR(q.front().u0, 262, 0.01) << "the number-field bar";
	}
}

// An aircraft file (binary header, little-endian, then the 2092-byte block)
// cut to `block` bytes, with its icon beside it.
void write_plane(files_tmp& tmp, const std::string& name, int block)
{
	// Writes an "i", then 10000 as four bytes low byte first: 0x10, 0x27, 0, 0.
	std::string s = std::string("i") + std::string{char(10000 & 255), char(10000 >> 8), 0, 0};
	std::string data(2092, '\0');
	// The block is zeros except the seven bytes "Trainer" at offset 1552. A block under 1559 bytes
	// loses them.
	data.replace(1552, 7, "Trainer");
	s += data.substr(0, block);
	tmp.write(name + ".acf", s);
	// Each plane gets a 2 x 2 icon beside it.
	tmp.write(name + "_icon.png", vtest::make_png({2, 2, 6, 8}, std::vector<unsigned char>(16, 200)));
}

// The window's own folder chooser lists names whose letters reach below the
// line: its rows and folder icons keep clear of each other and of the list's
// border under the layout check, the first name on the top row, and the
// slider's thumb where the rows shown are (none when every name fits).
TEST_F(WidgetDraw, FolderListRowsKeepClearAndTheThumbIsWhereTheListIs)
{
	std::vector<std::string> many, few = {"Apps", "Desktop", "gjpqy"};
	// A hundred names, far more than the 300-unit list shows at once.
	for (int i = 0; i < 100; ++i) many.push_back("Folder " + std::to_string(i) + " gjpqy");
	const float x = 20, y = 240, w = 500, h = 300;
	const struct {
		const char* name;
		const std::vector<std::string>* names;
		int centre;
		const char *top_row, *bottom_row;  // the names on them, "" for a blank row
		int thumb;                         // 1 at the top, -1 at the bottom, 0 none
	} cases[] = {
	    {"a short list", &few, 0, "Apps", "", 0},
	    {"a long list as it opens", &many, 0, "Folder 0 gjpqy", "", 1},
	    {"a long list scrolled past its end", &many, 150, "", "Folder 99 gjpqy", -1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// The first frame runs unrecorded. Only the second frame is recorded and checked by the
		// layout check.
		int centre = c.centre, selected = 0;
		frame([&] { return BTN_folder_list(x, y, w, h, *c.names, &centre, &selected); });
		// The next frame, as the window shows it.
		BTN_layout_enable(1);
		gl_recorder rec;
		frame([&] { return BTN_folder_list(x, y, w, h, *c.names, &centre, &selected); });
		std::vector<layout_box> boxes = BTN_layout_boxes();
		const std::vector<std::string> problems = BTN_layout_problems(boxes, 700, 500);
		BTN_layout_enable(0);
		std::string said;
		for (const std::string& p : problems) said += p + "\n";
		EXPECT_TRUE(problems.empty()) << said;

		// Among the text boxes, the highest is the one with the greatest top edge and the lowest
		// the one with the least bottom edge.
		const layout_box *highest = nullptr, *lowest = nullptr;
		for (const layout_box& b : boxes) {
			if (b.kind != layout_text) continue;
			if (!highest || b.y1 > highest->y1) highest = &b;
			if (!lowest || b.y0 < lowest->y0) lowest = &b;
		}
		ASSERT_NE(highest, nullptr);
		// The row pitch is the font's line step, at least 12, plus 2.
		const float row = std::max(OGL_line_step(charset_regular), 12.0f) + 2;
		if (*c.top_row) {
			EXPECT_EQ(highest->what, c.top_row);
			// The first name's top must lie within two rows of the list's top edge, y + h / 2.
			EXPECT_GT(highest->y1, y + h / 2 - 2 * row) << "a blank row above the first name";
		}
		if (*c.bottom_row) {
			EXPECT_EQ(lowest->what, c.bottom_row);
			EXPECT_LT(lowest->y0, y - h / 2 + 2 * row) << "a blank row below the last name";
		}

		// The slider's cells: up arrow, thumb, down arrow.
		std::vector<quad> thumbs, ups, downs;
		for (const quad& q : quads(rec)) {
			// The slider cells are told apart by their atlas rows: thumb 240 to 264, up arrow 266
			// to 288, down arrow 216 to 238.
			const long v0 = std::lround(q.v0), v1 = std::lround(q.v1);
			if (v0 == 240 && v1 == 264) thumbs.push_back(q);
			if (v0 == 266 && v1 == 288) ups.push_back(q);
			if (v0 == 216 && v1 == 238) downs.push_back(q);
		}
		if (!c.thumb) {
			EXPECT_TRUE(thumbs.empty());
			continue;
		}
		ASSERT_EQ(thumbs.size(), 1u);
		ASSERT_EQ(ups.size(), 1u);
		ASSERT_EQ(downs.size(), 1u);
		const float at = (thumbs[0].y0 + thumbs[0].y1) / 2, up = (ups[0].y0 + ups[0].y1) / 2,
		            down = (downs[0].y0 + downs[0].y1) / 2;
		// Ends of the track: the thumb's centre 22 units from an arrow's.
		EXPECT_LT(c.thumb > 0 ? up - at : at - down, 25) << (c.thumb > 0 ? "not at the top" : "not at the bottom");
	}
}

TEST_F(WidgetDraw, FileDialogShowsTheAircraftIconOnlyForAWholeFile)
{
	files_tmp tmp;
	write_plane(tmp, "whole", 2092);
	write_plane(tmp, "short", 2000);
	MACIBM_alloc_scratch();
	auto icon_quads = [](const gl_recorder& rec) {
		int n = 0;
		// An icon quad is the exact 200 x 200 square from (341, 80).
		for (const quad& q : quads(rec)) n += q.x0 == 341 && q.x1 == 541 && q.y0 == 80 && q.y1 == 280;
		return n;
	};
	{
		gl_recorder rec;
		// The whole file shows its icon once. The 2000-byte file, cut before the block ends, shows
		// none.
		stand_io_dialog(wind_type_open_file, 3, tmp("whole.acf"));
		EXPECT_EQ(icon_quads(rec), 1);
	}
	{
		gl_recorder rec;
		stand_io_dialog(wind_type_open_file, 3, tmp("short.acf"));
		EXPECT_EQ(icon_quads(rec), 0) << "a truncated file shows no picture";
	}
	tmp.write("f.fdr", "I\n10001 Version\nCOMM Evening flight\n");
	gl_recorder rec;
	// A flight file in this dialog draws no aircraft icon.
	stand_io_dialog(wind_type_open_file, 8, tmp("f.fdr"));
	EXPECT_EQ(icon_quads(rec), 0);
	// Any alert raised by the three dialogs fails the test and prints all four of its lines.
	for (const alert_record& a : alerts) ADD_FAILURE() << a.line1 << " / " << a.line2 << " / " << a.line3 << " / " << a.line4;
}

// Rows show a name whole where it fits, else cut with an ellipsis inside the
// list's frame, on one line; a folder path cut for its heading keeps its end.
TEST_F(WidgetDraw, FolderListNamesFitTheirRows)
{
	// The UTF-8 ellipsis the cut names are expected to end with.
	const std::string dots = "\xE2\x80\xA6";
	const std::string wide = "Wide " + std::string(95, 'W');
	const std::vector<std::string> names = {"Apps", "two\nlines", wide};
	const float x = 20, y = 240, w = 500, h = 300;
	int centre = 0, selected = 0;
	BTN_layout_enable(1);
	frame([&] { return BTN_folder_list(x, y, w, h, names, &centre, &selected); });
	std::vector<layout_box> boxes = BTN_layout_boxes();
	BTN_layout_enable(0);
	std::vector<std::string> shown;
	for (const layout_box& b : boxes)
		if (b.kind == layout_text) {
			shown.push_back(b.what);
			// Each name's right edge must stay inside the frame, kPanelMargin in from x + w.
			EXPECT_LE(b.x1, x + w - kPanelMargin) << b.what;
		}
	ASSERT_EQ(shown.size(), 3u);
	EXPECT_EQ(shown[0], "Apps");
	// The newline in the name is shown as a space, keeping the row on one line.
	EXPECT_EQ(shown[1], "two lines");
	EXPECT_EQ(shown[2].rfind("Wide WWW", 0), 0u) << shown[2];
	EXPECT_EQ(shown[2].substr(shown[2].size() - dots.size()), dots);

	const std::string deep = "/home/me/" + std::string(200, 'd') + "/Last level/";
	// With the last argument 1, the cut drops the start: the heading begins with the ellipsis,
	// ends with the 12 characters "/Last level/" and measures no more than 200.
	const std::string head = OGL_fit_line(deep, 200, charset_regular, 1);
	EXPECT_EQ(head.rfind(dots, 0), 0u);
	EXPECT_EQ(head.substr(head.size() - 12), "/Last level/");
	EXPECT_LE(OGL_measure_string(head, charset_regular), 200);
}

}  // namespace
