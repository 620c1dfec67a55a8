// The interface palette, the command registry and the keyboard focus.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "tests/support/test_files.h"

namespace {

// Each failing channel is reported with the palette index, so a range loop shows which entry went
// wrong.
void expect_rgb(const colr_class& c, int i, float r, float g, float b)
{
	EXPECT_FLOAT_EQ(c.rgb[i][0], r) << "index " << i;
	EXPECT_FLOAT_EQ(c.rgb[i][1], g) << "index " << i;
	EXPECT_FLOAT_EQ(c.rgb[i][2], b) << "index " << i;
}
}  // namespace

TEST(FoundPalette, DefaultsBeforeStartUp)
{
	// The program-wide palette as static initialisation left it.
	const colr_class& c = colr;
	// Each case covers an inclusive range of entries that share one colour, so a single row checks
	// a run such as 34 to 48.
	struct {
		int first, last;
		float r, g, b;
	} cases[] = {
		{0, 0, 1, 1, 1},         {1, 1, 1, 0.2f, 0.2f},   {8, 8, 1, 0.8f, 0.2f},
		{11, 12, 0, 0, 0},       {17, 17, 0, 0, 0.6f},    {26, 28, 1, 1, 1},
		{30, 30, 0, 0, 0},       {31, 33, 1, 1, 1},       {34, 48, 0, 0, 0},  // sampled at start-up
		{49, 49, 1, 1, 1},       {72, 72, 0.49f, 0.43f, 0.24f}, {78, 78, 0.44f, 0.53f, 0.54f},
		{79, 84, 0, 0, 0},       {85, 85, 1, 0, 1},       {86, 86, 0, 0, 0},
		{88, 88, 1, 1, 1},       {89, 96, 0, 0, 0},       {102, 102, 1, 1, 0.9f},
		{103, 104, 0, 0, 0},     {105, 105, 1, 1, 1},
	};
	for (const auto& k : cases)
		for (int i = k.first; i <= k.last; ++i) expect_rgb(c, i, k.r, k.g, k.b);

	EXPECT_EQ(c.blink_level, 0.0f);
	// Both gammas default to 1.8 with correction off, and gamma_table starts as the identity map,
	// so value i maps to i.
	EXPECT_EQ(c.image_gamma, 1.8);
	EXPECT_EQ(c.display_gamma, 1.8);
	EXPECT_EQ(c.gamma_on, 0);
	for (int i = 0; i < 256; ++i) ASSERT_EQ(c.gamma_table[i], i);
	// The spectrum stays all zero until spectrum_init is called.
	for (int i = 0; i < colr_spectrum_size; ++i) ASSERT_EQ(c.spectrum[i][0] + c.spectrum[i][1] + c.spectrum[i][2], 0.0f);
}

TEST(FoundPalette, AssignStoresInRangeAndRefusesOutside)
{
	// A local palette keeps these writes away from the program-wide colr checked in the test
	// above.
	colr_class c;
	c.blink_level = 0.5f;
	c.assign(0, 0.1f, 0.2f, 0.3f);
	c.assign(105, 0.4f, 0.5f, 0.6f);
	expect_rgb(c, 0, 0.1f, 0.2f, 0.3f);
	expect_rgb(c, 105, 0.4f, 0.5f, 0.6f);

	// The whole object is snapshotted so that any out-of-range write, even one landing in a
	// neighbouring field such as blink_level, shows up in the memcmp; 105 is the last valid index,
	// so 106 is the first one refused.
	std::vector<unsigned char> before(sizeof(c));
	std::memcpy(before.data(), &c, sizeof(c));
	const std::string path = ::testing::TempDir() + "found_palette_log.txt";
	xer.open(path);
	for (int bad : {-1, 106, 107, 1000, -100000}) c.assign(bad, 9, 9, 9);
	xer.close();
	EXPECT_EQ(std::memcmp(before.data(), &c, sizeof(c)), 0) << "an out-of-range index wrote into the palette";
	EXPECT_NE(vtest::read_file_bytes(path).find("WARNING: palette index 106 is out of range"), std::string::npos);
}

TEST(FoundPalette, LightsAndSpectrum)
{
	colr_class c;
	c.assign(105, 1, 0.5f, 0.75f);
	// The test expects green to move from 0.5 to 0.75 while red and blue stay as assigned.
	c.set_lites_for_interface();
	expect_rgb(c, 105, 1, 0.75f, 0.75f);

	// 5 is not a type spectrum_init fills, so entry 500, still zero, shows that nothing was
	// written.
	c.spectrum_init(5);  // unknown type: nothing changes
	EXPECT_EQ(c.spectrum[500][0] + c.spectrum[500][1] + c.spectrum[500][2], 0.0f);

	c.spectrum_init(0);
	// Type 0 samples run from red at 0 through yellow at 400 and green at 600 to blue at 800;
	// between 0 and 200, green rises by 0.16 and blue by 0.04 every 100 entries.
	struct {
		int i;
		float r, g, b;
	} rainbow[] = {
		{0, 1, 0, 0}, {100, 1, 0.16f, 0.04f}, {200, 1, 0.32f, 0.08f}, {400, 1, 1, 0},
		{600, 0, 1, 0}, {700, 0, 0.5f, 0.5f}, {800, 0, 0, 1},
	};
	for (const auto& k : rainbow) {
		EXPECT_NEAR(c.spectrum[k.i][0], k.r, 1e-5) << k.i;
		EXPECT_NEAR(c.spectrum[k.i][1], k.g, 1e-5) << k.i;
		EXPECT_NEAR(c.spectrum[k.i][2], k.b, 1e-5) << k.i;
	}
	EXPECT_NEAR(c.spectrum[999][0], 0.8f, 0.01f);  // nearly violet
	EXPECT_NEAR(c.spectrum[999][2], 0.8f, 0.01f);

	// Types 1 to 3 each fill only channel type-1: at entry 250 that channel is 0.25 and the other
	// two are zero.
	for (int type = 1; type <= 3; ++type) {
		c.spectrum_init(type);
		for (int ch = 0; ch < 3; ++ch) EXPECT_FLOAT_EQ(c.spectrum[250][ch], ch == type - 1 ? 0.25f : 0.0f);
	}
}

TEST(FoundCommands, RegistryLookupAndPathListing)
{
	// A fresh registry holds only entry 0, the do-nothing command, and lookups of unknown names
	// also return 0.
	cmnd_class r;
	ASSERT_EQ(r.count(), 1);
	EXPECT_EQ(r.symbol[0], "cmnd_nothing");
	EXPECT_EQ(r.name[0], "sim/-none-/-none-");
	EXPECT_EQ(r.description[0], "Do nothing at all!");
	EXPECT_EQ(r.kind[0], 3);
	EXPECT_EQ(r.get_cmnd_by_name("sim/-none-/-none-"), 0);
	EXPECT_EQ(r.get_cmnd_by_name("no/such"), 0);

	typedef std::vector<std::string> list;
	struct {
		std::string prefix;
		list want;
	} fresh[] = {
		{"", {"sim/"}},
		{"sim/", {"-none-/"}},
		{"sim/-none-/", {"-none-"}},
		{"sim/-none-/-none-", {}},
		{"sim/-no", {"ne-/"}},
		{"SIM/", {}},
	};
	// Only the next segment after the prefix is listed, with '/' kept when a deeper level follows.
	// out is cleared first, so "stale" must go. Matching is case-sensitive, and a complete name
	// lists nothing.
	for (const auto& k : fresh) {
		list out = {"stale"};
		r.get_cmds_in_path(k.prefix, out);
		EXPECT_EQ(out, k.want) << "'" << k.prefix << "'";
	}

	// add_cmd appends without checking for duplicates and returns the new index; commands added
	// this way get the symbol "DYNAMIC" and kind 2.
	EXPECT_EQ(r.add_cmd("view/forward", "Look ahead"), 1);
	EXPECT_EQ(r.add_cmd("sim/flaps/up", "Flaps up"), 2);
	EXPECT_EQ(r.add_cmd("sim/flaps/up", "Duplicate"), 3);
	EXPECT_EQ(r.get_cmnd_by_name("view/forward"), 1);
	EXPECT_EQ(r.get_cmnd_by_name("sim/flaps/up"), 2);  // the first of equal names
	EXPECT_EQ(r.get_cmnd_by_name("view/Forward"), 0);
	EXPECT_EQ(r.symbol[1], "DYNAMIC");
	EXPECT_EQ(r.kind[1], 2);

	list out;
	r.get_cmds_in_path("", out);
	// There is one result per matching command, in registry order and with repeats kept, so the
	// duplicate "sim/flaps/up" appears twice.
	EXPECT_EQ(out, (list{"sim/", "view/", "sim/", "sim/"}));
	r.get_cmds_in_path("sim/", out);
	EXPECT_EQ(out, (list{"-none-/", "flaps/", "flaps/"}));
	r.get_cmds_in_path("sim/flaps/", out);
	EXPECT_EQ(out, (list{"up", "up"}));

	// A command added at run time can be pressed and released.
	r.press_one(2);
	r.press_one(2);
	r.release_one(2);
	r.single_press(2);
	r.press_always(2);
	// After two presses, one release, a single press and a press-always, the test expects a count
	// of 1, and entry 0 stays untouched.
	EXPECT_EQ(r.press_count[2], 1);
	EXPECT_EQ(r.press_count[0], 0);
	// Numbers out of range on either side are ignored, and press_count stays as long as name even
	// after the additions.
	r.press_one(99);  // an unknown number is ignored
	r.release_one(-1);
	EXPECT_EQ(r.press_count.size(), r.name.size());
}

TEST(FoundCommands, FocusAndPlaneFocus)
{
	// Any non-zero focus must be cleared by BTN_unfocus_any, and the plane focus starts at 0.
	focus_id = 123 + 45 * 8192;
	BTN_unfocus_any();
	EXPECT_EQ(focus_id, 0);
	EXPECT_EQ(get_plane_focus(), 0);
	set_plane_focus(3);
	EXPECT_EQ(get_plane_focus(), 3);
	// The plane focus is put back to 0 so later tests start from the default.
	set_plane_focus(0);
}
