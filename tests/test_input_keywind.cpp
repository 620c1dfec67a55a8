// The key-assignment screen on a real context: choosing a row, the key it
// takes, new rows, and binding a command by group.
#include <gtest/gtest.h>

#include <string>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "DIzivoz/OOPS_cpp/butn_keys.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "tests/support/gl_context.h"
#include "tests/support/widget_fixture.h"

namespace {
class KeyWind : public gl_widget_test {
protected:
	KeyWind() : gl_widget_test(1000, 740, wind_type_save_file) {}
	// The registry only grows: a repeat of a test finds its commands there.
	static int command(const std::string& name, const std::string& description)
	{
		const int c = cmnd.get_cmnd_by_name(name);
		return c ? c : cmnd.add_cmd(name, description);
	}
	// A key of one frame's event polling, offered to last frame's ring.
	static void type(int ch, int vkey)
	{
		BTN_dispatch_to_focus(ch, vkey, 8);
		BTN_dispatch_to_focus(ch, vkey, 16);
	}
};
}  // namespace

TEST_F(KeyWind, BindsKeysAndCommands)
{
	const int a = command("test/wind/alpha", "First");
	const int b = command("test/wind/beta", "Second");

	keys_class k;
	k.bindings.push_back({65, 0, a, 0});
	k.bindings.push_back({66, 1, b, 0});
	no_mouse();
	k.keys_wind(0);

	// Row 1 chosen, then a key goes down: the row takes it and the row that
	// had the same key and modifiers is cleared.
	press(78, 689 - 20);
	k.keys_wind(0);
	no_mouse();
	k.last_vkey = 65;
	k.last_flags = 0;
	mnw.key_hit = 1;
	k.keys_wind(0);
	mnw.key_hit = 0;
	EXPECT_EQ(k.bindings[1].vkey, 65);
	EXPECT_EQ(k.bindings[1].flags, 0);
	EXPECT_EQ(k.bindings[0].vkey, 0);
	EXPECT_EQ(k.bindings[0].flags, 0);

	// The selected row's group lists its commands in the second column
	// (x 737, from y 685): picking "alpha" binds it.
	press(737, 685 - 15 * 0 + 2);
	k.keys_wind(0);
	no_mouse();
	EXPECT_EQ(k.bindings[1].command, a);

	// A second click on the row deselects it: keys no longer change it.
	press(78, 689 - 20);
	k.keys_wind(0);
	no_mouse();
	k.last_vkey = 90;
	mnw.key_hit = 1;
	k.keys_wind(0);
	mnw.key_hit = 0;
	EXPECT_EQ(k.bindings[1].vkey, 65);

	// The add button appends a binding to the "no command" entry; past 34 rows
	// the list scrolls to show the new one.
	for (int i = 0; i < 40; ++i) {
		press(385 + 92, 30);
		k.keys_wind(0);
		no_mouse();
	}
	EXPECT_EQ(k.bindings.size(), 42u);
	EXPECT_EQ(k.bindings.back().vkey, 0);
	EXPECT_EQ(k.bindings.back().command, 0);
	EXPECT_TRUE(alerts.empty());
}

// The path selector on the right panel's bottom row (its field from x 619,
// y 30 with the 1000-wide window): a path typed into it binds the selected
// row to the command of that path; a path that names no command, or only a
// group, leaves the binding as it was.
TEST_F(KeyWind, PathSelectorBindsTheCommandTypedByPath)
{
	const int quit = command("test/path/quit", "Quit");
	const int com1 = command("plugin/radio/com1_up", "A plug-in's command");
	const struct {
		const char* what;
		std::string typed;
		int bound;
	} rows[] = {
	    {"a plug-in's command", "plugin/radio/com1_up", com1},
	    {"the no-command entry", "sim/-none-/-none-", 0},
	    {"a path that names no command", "plugin/radio/com9_up", quit},
	    {"a group's path", "plugin/radio/", quit},
	};
	for (const auto& r : rows) {
		SCOPED_TRACE(r.what);
		keys_class k;
		k.bindings.push_back({65, 0, quit, 0});
		auto draw = [&] {
			frame([&] {
				k.keys_wind(0);
				return 0;
			});
			no_mouse();
		};
		draw();
		press(78, 689);
		draw();
		// Into the field past its text: the caret at the end, the path
		// rubbed out and the new one typed (a frame's queue holds 32 keys).
		press(800, 32);
		draw();
		for (size_t i = 0; i < std::string("test/path/quit").size(); ++i) type(8, 8);
		draw();
		for (char ch : r.typed) type(ch, 0);
		// The keys went to the field: the row keeps its own key, whatever
		// key went to no widget before.
		k.last_vkey = 90;
		mnw.key_hit = 1;
		draw();
		mnw.key_hit = 0;
		EXPECT_EQ(k.bindings[0].command, r.bound);
		EXPECT_EQ(k.bindings[0].vkey, 65);
		press(78, 689);  // the row let go for the next case
		draw();
	}
	EXPECT_TRUE(alerts.empty());
}
