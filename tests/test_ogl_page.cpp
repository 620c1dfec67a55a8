// One test page drawn on the real context and read back before the swap:
// a filled rectangle, a one-pixel line and an outline, text, and the
// background tiles of a picture placed on the window.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_init.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenC/hl_shell_calls.h"
#include "DIzivoz/OGL/OGL_font.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "DIzivoz/OGL/OGL_camera.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/OOPS_cpp/tman.h"
#include "tests/support/alert_capture.h"
#include "tests/support/gl_context.h"

namespace fs = std::filesystem;

namespace {

// Snapshot of the whole colour buffer, taken once in the constructor, so a test builds it after
// its drawing calls. Width and height come from mnw.x_res and mnw.y_res. glReadPixels returns rows
// bottom first, so y 0 here is the bottom row, the same way up as the drawing coordinates the
// tests pass.
struct frame_pixels {
	int w, h;
	std::vector<unsigned char> rgb;
	// Members are initialised in declaration order, so w and h are set before rgb is sized from
	// them. Moving rgb above w or h would size the buffer from uninitialised values.
	frame_pixels() : w(mnw.x_res), h(mnw.y_res), rgb((size_t)w * h * 3)
	{
		// Packing alignment 1 keeps each row exactly w * 3 bytes. With the default of 4, a width
		// such as 801 would pad each 2403-byte row to 2404 and overrun rgb. The call after the
		// read puts back the default of 4.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
		glPixelStorei(GL_PACK_ALIGNMENT, 4);
	}
	// Byte offset of pixel (x, y), three bytes per pixel, with no bounds check. In an 800-wide
	// frame, (100, 100) starts at (100 * 800 + 100) * 3 = 240300.
	const unsigned char* at(int x, int y) const { return &rgb[((size_t)y * w + x) * 3]; }
	// A pixel counts as lit when any channel is above 40 of 255, so channels of 40 or less read as
	// dark against the black clear colour.
	bool lit(int x, int y) const
	{
		const unsigned char* p = at(x, y);
		return p[0] > 40 || p[1] > 40 || p[2] > 40;
	}
	// Packs the pixel as 0xRRGGBB so it can be compared with hex literals: pure red (255, 0, 0)
	// gives 0xFF0000.
	unsigned rgb_at(int x, int y) const
	{
		const unsigned char* p = at(x, y);
		return (unsigned)p[0] << 16 | (unsigned)p[1] << 8 | p[2];
	}
};

// A PNG of w x h whose four quadrants have their own colour (top row first).
void write_quadrant_png(const std::string& path, int w, int h, const unsigned q[4])
{
	// Four bytes per pixel, RGBA. Row 0 is written first, and PNG shows it at the top, hence top
	// is y < h / 2. With h 700, rows 0..349 are the top half; with an odd h such as 7, h / 2 is 3,
	// so only rows 0..2 are top.
	std::vector<unsigned char> px((size_t)w * h * 4);
	for (int y = 0; y < h; ++y)
		for (int x = 0; x < w; ++x) {
			// q: bottom-left, bottom-right, top-left, top-right
			int top = y < h / 2, right = x >= w / 2;
			// The index is 2 for the top half plus 1 for the right half. Pixel (600, 100) of a
			// 1000 x 700 picture is top and right, so it takes q[3].
			unsigned c = q[(top ? 2 : 0) + right];
			unsigned char* p = &px[((size_t)y * w + x) * 4];
			// Storing into unsigned char keeps the low eight bits of each shift, giving red, green
			// and blue in turn.
			p[0] = c >> 16;
			p[1] = c >> 8;
			p[2] = c;
			p[3] = 255;
		}
	// The simplified libpng API needs the image struct zeroed and its version set before writing.
	// A row stride of 0 lets libpng derive the stride from the width and format.
	png_image img{};
	img.version = PNG_IMAGE_VERSION;
	img.width = w;
	img.height = h;
	img.format = PNG_FORMAT_RGBA;
	// This is an assertion in a void helper, so a failed write ends only the helper and the
	// calling test goes on.
	ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr));
}

// SetUp copies all of mnw into saved_, but TearDown puts back only the window type and origin. Any
// other field a test changes must be restored by that test, as the viewport test does with the
// resolution.
class OglPage : public gl_test {
protected:
	void SetUp() override
	{
		gl_test::SetUp();
		MACIBM_alloc_scratch();
		MACIBM_fill_lookup();
		saved_ = mnw;
		// With window type 0 and origin 0, drawing coordinates equal window pixels, so a rectangle
		// at (100, 100) lands on pixel (100, 100) in the checks below.
		mnw.wind_type = 0;
		mnw.wind_x = mnw.wind_y = 0;
		// Sets the viewport and orthographic projection from mnw. With a non-negative window type
		// the viewport covers the whole window, as PixSpecsLayOutTheWindow checks.
		OGL_pix_specs(0);
		OGL_nrml_colors();  // the context's blending, as the shell sets it up
		// Colours 50, 51 and 52 are red, green and white, the colour argument passed first to the
		// drawing calls below.
		colr.assign(50, 1, 0, 0);  // entries above 45 are drawn as stored
		colr.assign(51, 0, 1, 0);
		colr.assign(52, 1, 1, 1);
		// Opaque black makes every pixel that is not drawn read as unlit.
		gl.ClearColor(0, 0, 0, 1);
		gl.Clear(GL_COLOR_BUFFER_BIT);
	}
	void TearDown() override
	{
		mnw.wind_type = saved_.wind_type;
		mnw.wind_x = saved_.wind_x;
		mnw.wind_y = saved_.wind_y;
	}
	mnw_struct saved_;
};

}  // namespace

TEST_F(OglPage, RectanglesLinesOutlinesAndTextLightTheirPixels)
{
	// Colour 50 at (100, 100), 50 wide and 40 high, so the last lit pixel is (149, 139).
	OGL_fillrect(50, 1, 100, 100, 50, 40);
	// A line from x 200 to x 260 on row 100. The end column 260 itself stays dark, as the checks
	// below confirm.
	OGL_line(51, 1, 200, 100, 260, 100);
	// An outline 20 by 10 at (300, 100) lights columns 300 and 320 and rows 100 and 110. It
	// therefore spans 21 by 11 pixels, while its inside point (310, 105) stays dark.
	OGL_framerect(51, 1, 300, 100, 20, 10);
	const float tx = 400, ty = 100;
	// The two escaped pairs are two-byte UTF-8 sequences, so the glyph walk below must step by
	// code point with the UTF-8 helpers, not by byte.
	const std::string text = "Ventora \xC3\xA9t\xC3\xA9 gyp";
	// A wrap width of 9999 keeps the string on one line; the call at y 280 with width 200 is the
	// one that wraps.
	OGL_font_string(52, tx, ty, text, 9999, 0, 0, 0);

	// Bold text and numbers higher up, to look at.
	OGL_font_string(52, 100, 300, "The quick brown fox jumps over the lazy dog 0123456789", 9999, 1, 0, 0);
	OGL_font_string(52, 100, 280, "Wrapped text steps down ten units per line when it is too wide.", 200, 0, 0, 0);
	// Seven digits and no decimals; the number table in the primitives tests gives the text
	// 1,234,567 for these arguments.
	OGL_number(52, 100, 200, 1234567, 7, 0, 0);
	OGL_number(52, 300, 200, -12.5f, 4, 2, 1);
	// Read back once after every draw call; each check below looks at this one snapshot.
	frame_pixels f;

	// Filled rectangle: exactly x 100..149, y 100..139.
	EXPECT_EQ(f.rgb_at(100, 100), 0xFF0000u);
	EXPECT_EQ(f.rgb_at(149, 139), 0xFF0000u);
	EXPECT_FALSE(f.lit(99, 100));
	EXPECT_FALSE(f.lit(150, 100));
	EXPECT_FALSE(f.lit(100, 99));
	EXPECT_FALSE(f.lit(100, 140));
	// One-pixel line on row 100, columns 200..259.
	for (int x = 200; x < 260; ++x) ASSERT_EQ(f.rgb_at(x, 100), 0x00FF00u) << x;
	EXPECT_FALSE(f.lit(200, 99));
	EXPECT_FALSE(f.lit(200, 101));
	EXPECT_FALSE(f.lit(199, 100));
	EXPECT_FALSE(f.lit(260, 100));
	// Outline on the pixel centres of columns 300 and 320, rows 100 and 110.
	for (auto [x, y] : {std::pair{300, 100}, {320, 100}, {320, 110}, {300, 110}, {310, 100}, {300, 105},
	                    {320, 105}, {310, 110}})
		EXPECT_EQ(f.rgb_at(x, y), 0x00FF00u) << x << "," << y;
	EXPECT_FALSE(f.lit(310, 105));
	EXPECT_FALSE(f.lit(299, 105));
	EXPECT_FALSE(f.lit(321, 105));
	EXPECT_FALSE(f.lit(310, 99));

	// Text: lit only inside the union of its glyph boxes, and lit there.
	OGL_font_info* font = sFont[0];
	std::vector<std::array<int, 4>> boxes;
	// Rebuilds each glyph's box the same way the text is laid out. The left edge is floor(pen +
	// left), the bottom is floor(ty + bottom), and the size comes from the glyph's atlas
	// rectangle; then the pen moves on by the advance. For a glyph with left 1.5 at pen 400, the
	// box starts at x 401.
	float pen = tx;
	const unsigned char* b = (const unsigned char*)text.data();
	const unsigned char* e = b + text.size();
	for (const unsigned char* p = b; p < e; p = OGL_utf8_next(p, b, e)) {
		const OGL_char_info* c = font->cached_glyph(OGL_utf8_decode(p, e));
		ASSERT_NE(c, nullptr);
		int xl = (int)floorf(pen + c->left), yb = (int)floorf(ty + c->bottom);
		boxes.push_back({xl, yb, xl + (c->x1 - c->x0), yb + (c->y1 - c->y0)});
		pen += c->advance;
	}
	int inside_lit = 0;
	// Scans rows ty - 10 to ty + 19 and columns from 10 before the text to 10 past its last
	// advance. Every lit pixel there must fall inside some glyph box. The other strings sit at y
	// 200 and above, outside this band.
	for (int y = (int)ty - 10; y < (int)ty + 20; ++y)
		for (int x = (int)tx - 10; x < (int)pen + 10; ++x) {
			bool in = false;
			for (auto& bx : boxes) in |= x >= bx[0] && x < bx[2] && y >= bx[1] && y < bx[3];
			if (in)
				inside_lit += f.lit(x, y);
			else
				ASSERT_FALSE(f.lit(x, y)) << "outside every glyph box: " << x << "," << y;
		}
	// At least 61 lit pixels inside the boxes, so the text was really drawn.
	EXPECT_GT(inside_lit, 60);

	// Save the page to look at.
	if (const char* keep = getenv("VENTORA_KEEP_PAGE")) {
		// When the named environment variable holds a directory, the screenshot is taken with that
		// directory as the current path, and then the old path is restored.
		fs::path old = fs::current_path();
		fs::current_path(keep);
		OGL_screenshot(1);
		fs::current_path(old);
	}
}

TEST_F(OglPage, AlertResetEndsWhatADrawingCallLeftOpenBeforeTheAlertDraws)
{
	// The four cases cover each pairing of an open glBegin block and a display list being compiled
	// at the moment the alert reset runs.
	const struct {
		const char* what;
		bool block, list;
	} cases[] = {{"nothing open", false, false},
	             {"begin/end block", true, false},
	             {"display list", false, true},
	             {"block inside a list", true, true}};
	// One list name serves every case and is deleted after the loop.
	const GLuint list = glGenLists(1);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		gl.Clear(GL_COLOR_BUFFER_BIT);
		// In GL_COMPILE mode commands are stored rather than run. If the reset left the list open,
		// the fill below would never reach the framebuffer.
		if (c.list) glNewList(list, GL_COMPILE);
		if (c.block) {
			glBegin(GL_QUADS);
			glVertex2f(0, 0);
		}
		// Must end any open glBegin block and any list being compiled. Inside a block, glGetError
		// itself raises an error, and GL_LIST_INDEX stays non-zero while a list is compiling.
		shell_alert_reset_gl();
		EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
		GLint open_list = -1;
		glGetIntegerv(GL_LIST_INDEX, &open_list);
		EXPECT_EQ(open_list, 0);
		// The fill drawn after the reset must be on screen at once, showing that drawing works
		// normally again.
		OGL_fillrect(50, 1, 100, 100, 50, 40);
		frame_pixels f;
		EXPECT_EQ(f.rgb_at(120, 120), 0xFF0000u);
	}
	glDeleteLists(list, 1);
}

TEST_F(OglPage, BackgroundTilesPlaceAPictureOnTheWindow)
{
	fs::path old = fs::current_path();
	// The directory name carries the process id so test processes running at once use different
	// directories. The picture is read from Resources/bitmaps/intro.png relative to the current
	// directory, which is why the test changes into it.
	fs::path dir = fs::temp_directory_path() / ("ogl_page_" + std::to_string(getpid()));
	fs::create_directories(dir / "Resources/bitmaps");
	fs::current_path(dir);
	const unsigned q[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};  // BL, BR, TL, TR
	write_quadrant_png("Resources/bitmaps/intro.png", 1000, 700, q);
	// OGL_make_back_tex acts only with window type -1; at type 0 it does nothing, as the alert
	// test further down shows.
	mnw.wind_type = -1;
	OGL_make_back_tex();
	// back_dx and back_dy take the picture's size, here 1000 by 700.
	EXPECT_EQ(back_dx, 1000);
	EXPECT_EQ(back_dy, 700);
	gl.Clear(GL_COLOR_BUFFER_BIT);
	OGL_plot_back_tex();
	// The window type goes back to 0 before any check, so a failing expectation cannot leave it at
	// -1 for later code.
	mnw.wind_type = 0;
	frame_pixels f;
	if (const char* keep = getenv("VENTORA_KEEP_PAGE")) {
		fs::current_path(keep);
		OGL_screenshot(1);
	}
	// The old path is restored and the directory removed before the checks, so a failed check
	// leaves nothing behind.
	fs::current_path(old);
	fs::remove_all(dir);

	// Right edges meet at x 800 (picture x 200..999 shows); the picture's
	// bottom 600 rows show. Quadrant edges: picture (500, 350) -> window (300, 350).
	struct probe {
		int x, y;
		unsigned rgb;
	};
	// The corner probes (0, 0) and (799, 599) assume an 800 x 600 window. Some probes sit four
	// pixels either side of the quadrant edges at window (300, 350); the rest sample single
	// quadrants. For example, (310, 100) is right of x 300 and below y 350, so it is bottom-right,
	// q[1].
	const probe probes[] = {
	    {0, 0, q[0]},     {296, 346, q[0]}, {304, 346, q[1]}, {799, 0, q[1]},   {296, 354, q[2]},
	    {0, 599, q[2]},   {304, 354, q[3]}, {799, 599, q[3]}, {310, 100, q[1]}, {315, 100, q[1]},
	    {310, 520, q[3]}, {315, 515, q[3]}, {100, 512, q[2]}, {100, 509, q[2]},
	};
	for (const probe& p : probes) EXPECT_EQ(f.rgb_at(p.x, p.y), p.rgb) << p.x << "," << p.y;
}

// ---- viewport ------------------------------------------------------------------

TEST_F(OglPage, PixSpecsLayOutTheWindow)
{
	// Each row gives a window size and type and the margins OGL_pix_specs must derive. At 1280 x
	// 1024 with type 0 the margins are 128 and 256. At type -1 and the same size, the horizontal
	// margin is 0 while the vertical one stays 256.
	struct row {
		int w, h, type;
		float margin_x, margin_y;
	};
	const row rows[] = {
	    {800, 600, 0, 0, 0},
	    {1280, 1024, 0, 128, 256},
	    {1280, 1024, -1, 0, 256},  // no sub-window yet
	};
	const int keep_w = mnw.x_res, keep_h = mnw.y_res;
	for (const row& r : rows) {
		SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " type " + std::to_string(r.type));
		mnw.x_res = r.w;
		mnw.y_res = r.h;
		mnw.wind_type = r.type;
		// A viewport of (1, 2, 3, 4) marks whether OGL_pix_specs set one. It must be replaced by
		// the full window for type 0 and survive for type -1.
		gl.Viewport(1, 2, 3, 4);
		OGL_pix_specs(0);
		EXPECT_EQ(mnw.gui_scale, 1.0f);
		EXPECT_EQ(mnw.margin_x, r.margin_x);
		EXPECT_EQ(mnw.margin_y, r.margin_y);
		EXPECT_EQ(mnw.center_x, r.w * 0.5f);
		// The centre height is 384 in every row whatever the window height, while the centre x is
		// half the width.
		EXPECT_EQ(mnw.center_y, 384.0f);
		EXPECT_EQ(mnw.ortho_left, 0.0f);
		EXPECT_EQ(mnw.ortho_bottom, 0.0f);
		EXPECT_EQ(mnw.ortho_right, (float)r.w);
		EXPECT_EQ(mnw.ortho_top, (float)r.h);
		GLint vp[4];
		glGetIntegerv(GL_VIEWPORT, vp);
		if (r.type >= 0)
			EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{0, 0, r.w, r.h}));
		else
			EXPECT_EQ(std::vector<GLint>(vp, vp + 4), (std::vector<GLint>{1, 2, 3, 4})) << "no viewport yet";
	}
	// Restores the size and type and lays the window out again, so later tests see the standard
	// viewport.
	mnw.x_res = keep_w;
	mnw.y_res = keep_h;
	mnw.wind_type = 0;
	OGL_pix_specs(0);
}

TEST_F(OglPage, ViewportProjectionsMatchOpenGLsOwn)
{
	// Builds the reference projection by loading identity and applying the given glOrtho or
	// glFrustum, then reads the matrix back. It leaves GL_PROJECTION as the matrix mode.
	auto gl_matrix = [](auto setup) {
		glMatrixMode(GL_PROJECTION);
		glLoadIdentity();
		setup();
		std::vector<double> m(16);
		glGetDoublev(GL_PROJECTION_MATRIX, m.data());
		return m;
	};
	struct row {
		const char* name;
		std::function<void()> call;
		std::function<void()> reference;
		std::vector<GLint> viewport;
	};
	// In the 2-D rows the arguments given as 9 do not change the result. The twelfth argument
	// zooms, so 2 halves 800 x 600 to 400 x 300, and the last one keeps the aspect, taking the top
	// from 600 to 450. In 3-D, each slope times the near distance 2 gives a frustum side, so -0.5
	// gives -1. The viewport comes from the pixel edges: 410 - 10 = 400 wide and 320 - 20 = 300
	// high. With the aspect kept, ±1 across 400 pixels becomes ±0.5 across 200.
	const row rows[] = {
	    {"2-D", [] { OGL_viewport(2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 0); },
	     [] { glOrtho(0, 800, 0, 600, -1, 1); }, {0, 0, 800, 600}},
	    {"2-D keeping the aspect", [] { OGL_viewport(2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1); },
	     [] { glOrtho(0, 800, 0, 450, -1, 1); }, {0, 0, 800, 600}},
	    {"2-D zoomed", [] { OGL_viewport(2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 2, 0); },
	     [] { glOrtho(0, 400, 0, 300, -1, 1); }, {0, 0, 800, 600}},
	    {"3-D slopes times near", [] { OGL_viewport(3, -0.5f, 10, -0.4f, 20, 0.5f, 410, 2, 0.4f, 320, 100, 1, 0); },
	     [] { glFrustum(-1, 1, -0.8, 0.8, 2, 100); }, {10, 20, 400, 300}},
	    {"3-D keeping the aspect", [] { OGL_viewport(3, -0.5f, 0, -0.5f, 0, 0.5f, 400, 2, 0.5f, 200, 100, 1, 1); },
	     [] { glFrustum(-1, 1, -0.5, 0.5, 2, 100); }, {0, 0, 400, 200}},
	};
	for (const row& r : rows) {
		SCOPED_TRACE(r.name);
		std::vector<double> want = gl_matrix(r.reference);
		r.call();
		std::vector<double> got(16), mv(16);
		glGetDoublev(GL_PROJECTION_MATRIX, got.data());
		glGetDoublev(GL_MODELVIEW_MATRIX, mv.data());
		// The tolerance is relative, 1e-6 times one plus the size of the entry, so large entries
		// get a proportionally wider margin.
		for (int i = 0; i < 16; ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * (1 + fabs(want[i]))) << i;
		// Indices 0, 5, 10 and 15 are the diagonal of the column-major 4 x 4, so the modelview
		// must be left as identity.
		for (int i = 0; i < 16; ++i) EXPECT_EQ(mv[i], i % 5 == 0 ? 1.0 : 0.0) << "modelview identity";
		GLint vp[4];
		glGetIntegerv(GL_VIEWPORT, vp);
		EXPECT_EQ(std::vector<GLint>(vp, vp + 4), r.viewport);
		// The camera's stale-modelview mark must be clear after each viewport call.
		EXPECT_EQ(xcam.modelview_stale, 0);
	}
	// Restores the 2-D layout of the window for the tests that follow.
	OGL_pix_specs(0);
}

TEST_F(OglPage, BackgroundPictureMissingOrTooLargeRaisesItsAlert)
{
	fs::path old = fs::current_path();
	fs::path dir = fs::temp_directory_path() / ("ogl_back_" + std::to_string(getpid()));
	fs::create_directories(dir / "Resources/bitmaps");
	fs::current_path(dir);
	alert_capture alerts;
	// Both sizes start at 7 so the checks below can see that neither failed load wrote them.
	back_dx = back_dy = 7;
	mnw.wind_type = -1;
	OGL_make_back_tex();  // missing
	const unsigned q[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
	// 2049 is one pixel wider than allowed; a height of 8 keeps the file small.
	write_quadrant_png("Resources/bitmaps/intro.png", 2049, 8, q);
	OGL_make_back_tex();  // wider than the 2048-pixel rows
	mnw.wind_type = 0;
	OGL_make_back_tex();  // only before the first sub-window: nothing
	fs::current_path(old);
	fs::remove_all(dir);

	// Exactly two alerts, one for the missing file and one for the oversized one; the call at
	// window type 0 adds none. Both carry the same text and name the same file.
	ASSERT_EQ(alerts.size(), 2u);
	for (const alert_record& a : alerts)
		EXPECT_TRUE(alert_is(a, {"Trying to load a texture that you do not have!",
		                         "This smacks of a mis-installed copy of Ventora!",
		                         "Please download a new copy of Ventora from www.tarnwick.example. The missing file is:",
		                         "Resources/bitmaps/intro.png", alert_fatal, "DIzivoz/OOPS_cpp/oglp", 1156}));
	EXPECT_EQ(back_dx, 7);
	EXPECT_EQ(back_dy, 7);
	// Reset to 0 so later tests start with no background size.
	back_dx = back_dy = 0;
}

TEST_F(OglPage, QuadsBindTheirTextureWithItsEnvironmentAndBackColourFillsTheWindow)
{
	// A non-zero origin. The back-colour fill below must still cover the whole window from (0, 0).
	mnw.wind_x = 40;
	mnw.wind_y = 30;
	// glext_restore puts the extension table back when the test ends, undoing the forced combine
	// flag.
	glext_restore keep;
	glExt.combine_avail = 1;  // as the probe finds it on Mesa
	TEX_reset_bind();
	GLint env = 0;
	// Reference 5 leaves the texture environment at GL_MODULATE, while reference 420 switches it
	// to GL_COMBINE. The last quad draws reference 5 again after that switch.
	OGL_2dquad(5, 50, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 5);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
	EXPECT_EQ(env, GL_MODULATE);
	OGL_2dquad(420, 50, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 5);
	glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
	EXPECT_EQ(env, GL_COMBINE) << "reference 420 draws with environment recipe 17";
	OGL_2dquad(5, 50, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1, 5);

	// Colour 34 serves as the back colour; it is set to blue so the fill stands apart from the
	// black clear.
	colr.assign(34, 0, 0, 1);
	gl.Clear(GL_COLOR_BUFFER_BIT);
	OGL_plot_back_col();
	frame_pixels f;
	// Pixels at both corners and near the bottom edge are blue. This shows the fill ignores the
	// (40, 30) origin and covers the whole 800 x 600 window.
	EXPECT_EQ(f.rgb_at(0, 0), 0x0000FFu);
	EXPECT_EQ(f.rgb_at(799, 599), 0x0000FFu);
	EXPECT_EQ(f.rgb_at(400, 10), 0x0000FFu);
}
