// Text drawn through OGL_font_string, read back as the recorder's glyph
// quads and compared with quads computed from FreeType's metrics by the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/OGL/OGL_font.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/OOPS_cpp/tman.h"
#include "tests/support/gl_context.h"

namespace {

// Opens the test font from the build's Resources directory at 10.5 points and 72 dpi, so one point
// is one pixel. The test uses it as its own source of glyph sizes to compare the drawn quads with.
struct ft_metrics {
	FT_Library lib{};
	FT_Face face{};
	explicit ft_metrics(const char* file)
	{
		std::string path = std::string(VENTORA_TEST_BIN_DIR) + "/Resources/" + file;
		FT_Init_FreeType(&lib);
		FT_New_Face(lib, path.c_str(), 0, &face);
		// Char size is in 26.6 fixed point: 10.5 × 64 = 672.
		FT_Set_Char_Size(face, 0, (FT_F26Dot6)(10.5f * 64), 72, 72);
	}
	~ft_metrics()
	{
		FT_Done_Face(face);
		FT_Done_FreeType(lib);
	}
	// Bitmap width and height in whole pixels, left bearing, bottom offset below the baseline
	// (bearing Y minus height) and advance, all in pixels.
	struct glyph {
		int w, h;
		float left, bottom, advance;
	};
	glyph get(unsigned int code)
	{
		// Loading with FT_LOAD_RENDER and the light target means the metrics match a rendered,
		// light-hinted glyph.
		FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT);
		const FT_Glyph_Metrics& m = face->glyph->metrics;
		// Shifting right by 6 drops the 26.6 fraction, e.g. 640 gives width 10. The other values
		// keep their fraction by dividing by 64.0.
		return {(int)(m.width >> 6), (int)(m.height >> 6), m.horiBearingX / 64.0f,
		        (m.horiBearingY - m.height) / 64.0f, m.horiAdvance / 64.0f};
	}
	// Each advance is truncated before summing, e.g. 6.9 and 7.2 give 13, not 14. The expected
	// line widths and the narrow wrap width are built this way.
	float trunc_width(const std::string& s)
	{
		float w = 0;
		for (char c : s) w += truncf(get((unsigned char)c).advance);
		return w;
	}
};

struct vtx {
	float x, y;
};

// Vertex lists of each glBegin/glEnd group in the recorder's log.
std::vector<std::vector<vtx>> quads_by_line(const std::vector<std::string>& calls)
{
	// Each Begin(GL_QUADS) opens a new group and its Vertex2f calls are parsed into it. Other
	// calls are ignored, and a vertex outside a Begin/End pair is dropped. Because each drawn line
	// is its own group, the groups stand for text lines.
	std::vector<std::vector<vtx>> lines;
	bool in = false;
	for (const std::string& c : calls) {
		if (c == gl_call_text("Begin", GL_QUADS)) {
			lines.emplace_back();
			in = true;
		} else if (c == "End()") {
			in = false;
		} else if (in && c.rfind("Vertex2f(", 0) == 0) {
			vtx v;
			sscanf(c.c_str(), "Vertex2f(%f, %f)", &v.x, &v.y);
			lines.back().push_back(v);
		}
	}
	return lines;
}

// One expected text line.
struct expect_line {
	std::string text;  // characters drawn (ASCII)
	float y;           // baseline, relative to the call's y
};

// align 0 draws left, 1 centred and 2 right, as the pen offset in the check loop shows. A non-zero
// fixed is the per-character advance in pixels.
struct text_case {
	const char* name;
	std::string text;
	float width;       // negative: narrow wrap between "abc" and "abc "
	int align;
	int fixed;
	std::vector<expect_line> lines;
	float ret;         // returned y relative to the call's y
};

// The code point of the second character of `bad`. The test plants an error entry for it in font
// 0's glyph table.
const unsigned int failed_code = 0x416;  // given a failed entry by the test

}  // namespace

// Moves the window origin to (30, 40) so the expected quads must include that offset. Only those
// two fields are restored.
class OglText : public gl_test {
protected:
	void SetUp() override
	{
		gl_test::SetUp();
		saved_ = mnw;
		mnw.wind_x = 30;
		mnw.wind_y = 40;
	}
	void TearDown() override
	{
		mnw.wind_x = saved_.wind_x;
		mnw.wind_y = saved_.wind_y;
	}
	mnw_struct saved_;
};

TEST_F(OglText, LinesWrapAlignAndStepAsTheGlyphMetricsSay)
{
	ft_metrics ft("DejaVuSans.ttf");
	// "abc" fits in this width and "abc " does not, which the assertion below confirms, so a
	// negative case width wraps right after the first word.
	const float narrow = ft.trunc_width("abc") + 1;  // above "abc", not above "abc "
	ASSERT_LE(narrow, ft.trunc_width("abc "));
	const float x = 100, y = 200;
	const std::string bad = "a\xD0\x96" "b";  // U+0416 between two letters

	// Wrapped lines step by the face's own line height.
	const float L = OGL_line_step(0);
	// Each wrapped line moves down by the font's line height rounded to whole pixels.
	ASSERT_FLOAT_EQ(L, roundf(OGL_font_get(0)->line_height));
	// A width of 0 means no wrapping: newlines then do not step down and the return is y itself.
	// With wrapping, the return is y minus L per line, e.g. two lines give y − 2L. A trailing LF
	// with wrapping still costs one step.
	const text_case cases[] = {
	    {"one line at width 9999", "abc def", 9999, 0, 0, {{"abc def", 0}}, 0},
	    {"one line at width 0", "abc def", 0, 0, 0, {{"abc def", 0}}, 0},
	    {"narrow wrap", "abc def", -1, 0, 0, {{"abc", 0}, {"def", -L}}, -2 * L},
	    {"a character past the width begins the next line", "abcd", ft.trunc_width("abc") + 0.5f, 0, 0,
	     {{"abc", 0}, {"d", -L}}, -2 * L},
	    {"over-long word breaks inside", "abcdef", 25, 0, 10, {{"ab", 0}, {"cd", -L}, {"ef", -2 * L}}, -3 * L},
	    {"a path breaks after a '/', not at its blanks", "at /aa/b c/dd.", 95, 0, 10, {{"at /aa/", 0}, {"b c/dd.", -L}},
	     -2 * L},
	    {"a '/' inside a word is no break", "at kb/s now", 65, 0, 10, {{"at", 0}, {"kb/s", -L}, {"now", -2 * L}},
	     -3 * L},
	    {"a full stop after a path at the width stays with its word", "at /aa/bb/.", 100, 0, 10,
	     {{"at /aa/", 0}, {"bb/.", -L}}, -2 * L},
	    {"a closing quote after a path stays with it", "in '/aa/bb/'.", 120, 0, 10, {{"in '/aa/", 0}, {"bb/'.", -L}},
	     -2 * L},
	    {"a word wider than the line keeps a character for its full stop", "abcdef.", 60, 0, 10,
	     {{"abcde", 0}, {"f.", -L}}, -2 * L},
	    {"a number keeps its unit at the wrap edge", "size 1024 KB", 110, 0, 10, {{"size", 0}, {"1024 KB", -L}},
	     -2 * L},
	    {"punctuation after a blank stays with the word before", "ab cd :", 60, 0, 10, {{"ab", 0}, {"cd :", -L}},
	     -2 * L},
	    {"a number before a number may break", "in 10 20", 70, 0, 10, {{"in 10", 0}, {"20", -L}}, -2 * L},
	    {"trailing LF, no wrap", "ab\n", 0, 0, 0, {{"ab", 0}}, 0},
	    {"trailing LF, wrapping", "ab\n", 500, 0, 0, {{"ab", 0}}, -L},
	    {"CR LF yields an empty line", "ab\r\ncd", 500, 0, 0, {{"ab", 0}, {"", -L}, {"cd", -2 * L}}, -3 * L},
	    {"newlines without wrap stay on one height", "ab\ncd", 0, 0, 0, {{"ab", 0}, {"cd", 0}}, 0},
	    {"leading spaces of the text are drawn", "  ab", 0, 0, 0, {{"  ab", 0}}, 0},
	    {"spaces after a wrap are skipped", "abc   def", -1, 0, 0, {{"abc", 0}, {"def", -L}}, -2 * L},
	    {"spaces after a newline are skipped", "ab\n  cd", 0, 0, 0, {{"ab", 0}, {"cd", 0}}, 0},
	    {"centred lines", "abc def", -1, 1, 0, {{"abc", 0}, {"def", -L}}, -2 * L},
	    {"right-aligned lines", "abc def", -1, 2, 0, {{"abc", 0}, {"def", -L}}, -2 * L},
	    {"fixed advance 10", "Wi", 0, 0, 10, {{"Wi", 0}}, 0},
	};

	OGL_font_info* f = OGL_font_get(0);
	for (const text_case& c : cases) {
		SCOPED_TRACE(c.name);
		const float width = c.width < 0 ? narrow : c.width;
		OGL_measure_string(c.text, 0);  // glyphs in the atlas before recording
		gl_recorder rec;
		float ret = OGL_font_string(5, x, y, c.text, width, 0, c.align, c.fixed);
		EXPECT_FLOAT_EQ(ret, y + c.ret);
		// Counting the lines breaks them where drawing does.
		if (!c.fixed) {
			EXPECT_EQ(OGL_wrap_lines(c.text, width, 0), (int)c.lines.size());
			const std::vector<std::string> split = OGL_wrap_split(c.text, width, 0);
			for (size_t i = 0; i < split.size() && i < c.lines.size(); ++i) EXPECT_EQ(split[i], c.lines[i].text);
		}
		auto lines = quads_by_line(rec.calls());
		ASSERT_EQ(lines.size(), c.lines.size());
		for (size_t i = 0; i < lines.size(); ++i) {
			const expect_line& e = c.lines[i];
			// Alignment shifts the pen start by the line width: by half when centred, by all of it
			// when right-aligned. For example, lw 20, centred, at x 100 with wind_x 30 starts the
			// pen at 120.
			const float lw = c.fixed ? (float)(c.fixed * e.text.size()) : ft.trunc_width(e.text);
			float pen = x + mnw.wind_x - (c.align == 1 ? lw * 0.5f : c.align == 2 ? lw : 0);
			const float Y = y + mnw.wind_y + e.y;
			ASSERT_EQ(lines[i].size(), 4 * e.text.size()) << "line " << i;
			for (size_t k = 0; k < e.text.size(); ++k) {
				auto g = ft.get((unsigned char)e.text[k]);
				// Each quad's left and bottom are floored from the pen plus bearing and the
				// baseline plus bottom offset. Vertices run bottom-left, top-left, top-right,
				// bottom-right.
				const float xl = floorf(pen + g.left), yb = floorf(Y + g.bottom);
				const vtx want[4] = {{xl, yb}, {xl, yb + g.h}, {xl + g.w, yb + g.h}, {xl + g.w, yb}};
				for (int v = 0; v < 4; ++v) {
					EXPECT_FLOAT_EQ(lines[i][4 * k + v].x, want[v].x) << "char " << k << " vertex " << v;
					EXPECT_FLOAT_EQ(lines[i][4 * k + v].y, want[v].y) << "char " << k << " vertex " << v;
				}
				// The pen moves by the untruncated advance, while alignment used the truncated
				// width.
				pen += c.fixed ? (float)c.fixed : g.advance;
			}
		}
	}

	// A failed glyph advances by 0 and draws nothing.
	OGL_char_info failed{};
	// A non-zero error marks the entry as failed. It is written straight into font 0's table so no
	// rasterising replaces it.
	failed.error = 6;
	f->chars[failed_code] = failed;
	// Rasterises the two good letters so that drawing `bad` only has to look them up.
	OGL_measure_string("ab", 0);
	{
		gl_recorder rec;
		OGL_font_string(5, x, y, bad, 0, 0, 0, 0);
		auto lines = quads_by_line(rec.calls());
		ASSERT_EQ(lines.size(), 1u);
		// Eight vertices: quads for 'a' and 'b' only.
		ASSERT_EQ(lines[0].size(), 8u);
		auto a = ft.get('a'), b = ft.get('b');
		// The quad for 'b' starts right after the advance of 'a', so the failed glyph in between
		// added 0.
		EXPECT_FLOAT_EQ(lines[0][4].x, floorf(x + mnw.wind_x + a.advance + b.left));
	}
	EXPECT_EQ(OGL_measure_string(bad, 0), ft.get('a').advance + ft.get('b').advance);
	// Resetting font 0 drops the planted failed entry before later tests use the font.
	OGL_font_reset(0);
}

// The destination page's sentences in the three languages, wrapped at every
// width: a line never begins with a closing quote or with punctuation, and
// a quote that begins a line is one that opens. A path still breaks after
// its '/' where nothing closing follows.
TEST_F(OglText, NoLineBeginsWithAClosingQuoteOrPunctuationInAnyLanguage)
{
	const char* const texts[] = {
	    "I will create the folder 'Ventora 9 Demo' inside the folder '/home/pilot/Desktop/'.",
	    "Je vais cr\xC3\xA9" "er le dossier \xC2\xAB Ventora 9 Demo \xC2\xBB dans le dossier \xC2\xAB "
	    "/home/pilot/Desktop/ \xC2\xBB.",
	    "Ich lege den Ordner \xE2\x80\x9EVentora 9 Demo\xE2\x80\x9C im Ordner "
	    "\xE2\x80\x9E/home/pilot/Desktop/\xE2\x80\x9C an.",
	    "Der Ordner \xE2\x80\x9E/home/pilot/Schreibtisch/\xE2\x80\x9C enth\xC3\xA4lt eine Installation, die nicht "
	    "fertig wurde.",
	};
	// True when any listed quote sequence, one to three bytes long, starts at the given byte
	// offset.
	auto is_quote = [](const std::string& t, size_t at) {
		static const char* const quotes[] = {"'", "\"", "\xC2\xAB", "\xC2\xBB", "\xE2\x80\x98", "\xE2\x80\x99",
		                                     "\xE2\x80\x9A", "\xE2\x80\x9C", "\xE2\x80\x9D", "\xE2\x80\x9E"};
		for (const char* q : quotes)
			if (t.compare(at, std::strlen(q), q) == 0) return true;
		return false;
	};
	int broken_after_slash = 0;
	for (const char* text : texts) {
		const std::string t = text;
		// Every whole width from 60 to 600 is tried, so each possible break point of these
		// sentences is reached.
		for (float width = 60; width <= 600; width += 1) {
			const std::vector<std::string> lines = OGL_wrap_split(t, width, 0);
			std::string shown;
			for (const std::string& l : lines) shown += l + " | ";
			SCOPED_TRACE(shown);
			size_t at = 0;
			for (size_t i = 0; i < lines.size(); ++i) {
				// Each line must be the next stretch of the text, so wrapping only drops the
				// blanks that are skipped below.
				ASSERT_EQ(t.compare(at, lines[i].size(), lines[i]), 0) << t << " at " << width;
				if (i > 0) {
					SCOPED_TRACE("at width " + std::to_string(width) + ", line " + std::to_string(i));
					// A line may not start with any of these punctuation characters.
					EXPECT_EQ(std::strchr(".,;:!?)", t[at]), nullptr);
					// This one two-byte quote may never open a line, even after a blank.
					EXPECT_NE(t.compare(at, 2, "\xC2\xBB"), 0);
					if (is_quote(t, at)) {
						// Any other quote that opens a line must follow a blank, so it is the one
						// that opens.
						EXPECT_EQ(t[at - 1], ' ');
					}
					// Counts breaks right after a '/', which the final check needs at least once.
					broken_after_slash += t[at - 1] == '/';
				}
				at += lines[i].size();
				while (at < t.size() && t[at] == ' ') ++at;
			}
			// The lines together with the skipped blanks must cover the whole text.
			EXPECT_EQ(at, t.size());
		}
	}
	EXPECT_GT(broken_after_slash, 0);
}

TEST_F(OglText, EmptyTextDrawsNothingAndReturnsY)
{
	gl_recorder rec;
	// Empty text issues no GL call at all and returns the y it was given.
	EXPECT_EQ(OGL_font_string(5, 10, 20, "", 100, 0, 0, 0), 20.0f);
	EXPECT_TRUE(rec.calls().empty());
}

TEST_F(OglText, GlyphQuadsTakeTheirAtlasRectangle)
{
	// Getting, resetting and then measuring font 1 makes "H" and "g" freshly rasterised into an
	// atlas of known rows.
	OGL_font_get(1);
	OGL_font_reset(1);
	OGL_measure_string("Hg", 1);
	OGL_font_info* f = sFont[1];
	const OGL_char_info* g = f->cached_glyph('g');
	ASSERT_NE(g, nullptr);
	gl_recorder rec;
	gl.Begin(GL_QUADS);
	// draw_char emits only texture coordinates and vertices, so the test supplies Begin and End.
	// It returns the glyph's advance.
	EXPECT_FLOAT_EQ(f->draw_char('g', 10.5f, 20), g->advance);
	gl.End();
	// The atlas is 1024 pixels wide and atlas_rows high, so s divides by 1024 and t by the row
	// count.
	const float H = (float)f->atlas_rows;
	const float xl = floorf(10.5f + g->left), yb = floorf(20 + g->bottom);
	const float xr = xl + (g->x1 - g->x0), yt = yb + (g->y1 - g->y0);
	// The bottom vertices take t1 and the top ones t0, so atlas rows run downward while screen y
	// runs up. For example, x0 = 100 gives s0 ≈ 0.098.
	const float s0 = g->x0 / 1024.0f, s1 = g->x1 / 1024.0f, t0 = g->y0 / H, t1 = g->y1 / H;
	EXPECT_EQ(rec.calls(), (std::vector<std::string>{
	                           gl_call_text("Begin", GL_QUADS),
	                           gl_call_text("TexCoord2f", s0, t1), gl_call_text("Vertex2f", xl, yb),
	                           gl_call_text("TexCoord2f", s0, t0), gl_call_text("Vertex2f", xl, yt),
	                           gl_call_text("TexCoord2f", s1, t0), gl_call_text("Vertex2f", xr, yt),
	                           gl_call_text("TexCoord2f", s1, t1), gl_call_text("Vertex2f", xr, yb),
	                           "End()"}));
	// A code point never asked for draws nothing.
	rec.clear();
	// draw_char does not rasterise on demand: a code point that was never measured returns 0 and
	// logs nothing.
	EXPECT_EQ(f->draw_char(0x5D0, 0, 0), 0.0f);
	EXPECT_TRUE(rec.calls().empty());
}

TEST_F(OglText, StringEntryDrawsOneUnitLowerWithProportionalAdvances)
{
	const std::string text = "Wide words wrap";
	OGL_measure_string(text, 1);
	std::vector<std::string> direct, entry;
	float r1, r2;
	{
		gl_recorder rec;
		// Font 1, right-aligned, wrapped at 40. OGL_string is called one unit higher below and
		// must draw the same quads and return the same y.
		r1 = OGL_font_string(7, 10, 49, text, 40, 1, 2, 0);
		// Only the drawing calls are compared, so state or colour calls may differ between the two
		// entries.
		direct = rec.only({"Begin", "TexCoord2f", "Vertex2f", "End"});
	}
	{
		gl_recorder rec;
		r2 = OGL_string(7, 10, 50, text, 40, 1, 2);
		entry = rec.only({"Begin", "TexCoord2f", "Vertex2f", "End"});
	}
	EXPECT_EQ(r1, r2);
	EXPECT_EQ(entry, direct);
	// str_dx gives the same width as measuring with font 0.
	EXPECT_EQ(str_dx(text), OGL_measure_string(text, 0));
}

TEST_F(OglText, AtlasUploadsOnlyWhenItChangedAndNeverWithoutRows)
{
	auto uploads = [](const gl_recorder& r) { return r.count("TexImage2D") + r.count("TexSubImage2D"); };
	OGL_font_info* f = OGL_font_get(0);
	OGL_font_reset(0);
	{
		gl_recorder rec;
		// Spaces alone add no atlas rows, and with no rows nothing is uploaded.
		OGL_font_string(5, 10, 10, "   ", 0, 0, 0, 0);  // spaces only: no rows yet
		EXPECT_EQ(f->atlas_rows, 0);
		EXPECT_EQ(uploads(rec), 0);
	}
	{
		gl_recorder rec;
		OGL_font_string(5, 10, 10, "ab", 0, 0, 0, 0);
		EXPECT_EQ(uploads(rec), 1);
		rec.clear();
		// These glyphs are all in the atlas already, so there is no upload and the single line is
		// one Begin group.
		OGL_font_string(5, 10, 10, "ba ab", 0, 0, 0, 0);  // nothing new
		EXPECT_EQ(uploads(rec), 0);
		EXPECT_EQ(rec.count("Begin"), 1);
		rec.clear();
		// An upload happens for each line that brings new glyphs, here the first and third, so
		// three lines give two uploads.
		OGL_font_string(5, 10, 10, "cd\nab\nef", 0, 0, 0, 0);  // new glyphs on lines 1 and 3
		EXPECT_EQ(uploads(rec), 2);
		EXPECT_EQ(rec.count("Begin"), 3);
	}
	GLint w = 0, h = 0, fmt = 0;
	glBindTexture(GL_TEXTURE_2D, 393);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
	glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &fmt);
	EXPECT_EQ(w, 1024);
	EXPECT_EQ(h, f->atlas_rows);
	EXPECT_EQ(fmt, GL_ALPHA);
	// The texture holds the atlas bytes.
	std::vector<unsigned char> got((size_t)w * h);
	// Pack alignment 1 reads single-byte alpha rows tightly. The default of 4 is set back
	// afterwards.
	glPixelStorei(GL_PACK_ALIGNMENT, 1);
	glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, got.data());
	glPixelStorei(GL_PACK_ALIGNMENT, 4);
	// The texture must hold exactly the font's pixel buffer, byte for byte.
	EXPECT_EQ(memcmp(got.data(), f->pixels.get(), got.size()), 0);
	TEX_reset_bind();
}

TEST_F(OglText, BrokenUtf8DrawsWhatItDecodesAndStopsAtTheEnd)
{
	struct row {
		std::string text;
		size_t glyphs;
	};
	// Continuation bytes at the start decode as one code 0; a character cut
	// off by the end decodes as code 0 too.
	const row rows[] = {{"\x80\x80" "A", 2}, {"A\xE2\x82", 2}, {"\xC3", 1}, {"\xFF\xFE", 2}};
	for (const row& r : rows) {
		gl_recorder rec;
		// Width 0 means no wrap, so the return equals the given y of 0, and each decoded glyph,
		// code 0 included, draws four vertices.
		EXPECT_EQ(OGL_font_string(5, 0, 0, r.text, 0, 0, 0, 0), 0.0f);
		EXPECT_EQ((size_t)rec.count("Vertex2f"), 4 * r.glyphs);
	}
}
