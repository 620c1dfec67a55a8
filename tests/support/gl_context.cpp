// The OpenGL test context and the recorder that wraps the OpenGL function table.
#include "tests/support/gl_context.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"

// ---------------------------------------------------------------- context

#if defined(VENTORA_SANITIZED)
// GL tests read the suppressions of system libraries even when started
// without scripts/test.sh; LSAN_OPTIONS still takes precedence.
extern "C" const char* __lsan_default_options() { return "suppressions=" VENTORA_TEST_SRC_DIR "/lsan.supp"; }
#endif

// The reason the failure message in gl_test_context reports.
static std::string g_context_error;  // why the context could not be made

static bool make_context()
{
	// Keeps SDL from installing its own signal handlers, so the test runner's handling stays in
	// place.
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	// Without a display SDL falls back to an off-screen driver whose context
	// is not the window the program gets: refuse it.
	const char* display = getenv("DISPLAY");
	const char* wayland = getenv("WAYLAND_DISPLAY");
	// Either an X or a Wayland display is accepted; an empty variable counts as unset.
	if ((display == nullptr || *display == 0) && (wayland == nullptr || *wayland == 0)) {
		g_context_error = "DISPLAY is not set";
		return false;
	}
	// A display busy with many test processes connecting at once can refuse
	// a connection, and SDL then falls back to a driver that shows nothing:
	// ask again a few times before giving up.
	for (int attempt = 0;; ++attempt) {
		// Each attempt starts video afresh; if SDL cannot start video at all, there is no retry.
		if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
			g_context_error = std::string("SDL video did not start (") + SDL_GetError() + ")";
			return false;
		}
		const char* driver = SDL_GetCurrentVideoDriver();
		if (driver != nullptr && (strcmp(driver, "x11") == 0 || strcmp(driver, "wayland") == 0)) break;
		g_context_error = std::string("SDL video driver is ") + (driver ? driver : "none") + ", not a display";
		SDL_QuitSubSystem(SDL_INIT_VIDEO);
		// Ten attempts 300 ms apart, about 2.7 seconds of waiting; the error keeps the last driver
		// seen.
		if (attempt == 9) return false;
		SDL_Delay(300);
	}
	// A compatibility profile keeps fixed-function calls such as MatrixMode and Ortho, which
	// gl_pixel_view uses.
	SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
	// The hidden window is 800 x 600, matching the resolution stored in mnw below.
	SDL_Window* win = SDL_CreateWindow("Ventora test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
	                                   800, 600, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
	if (win == nullptr) {
		g_context_error = std::string("no OpenGL window (") + SDL_GetError() + ")";
		return false;
	}
	SDL_GLContext ctx = SDL_GL_CreateContext(win);
	if (ctx == nullptr) {
		g_context_error = std::string("no OpenGL context (") + SDL_GetError() + ")";
		// The window is destroyed when its context cannot be made.
		SDL_DestroyWindow(win);
		return false;
	}
	SDL_GL_MakeCurrent(win, ctx);
	// Slot 0 of mnw holds the pair, and gl_test_context makes it current again from there.
	mnw.window[0] = win;
	mnw.context[0] = ctx;
	mnw.x_res = 800;
	mnw.y_res = 600;
	// What start-up does once the context is current: the probe, then the
	// first state.
	if (glExt.init_entry_points() != 0) {
		g_context_error = std::string("OpenGL library not loaded (") + SDL_GetError() + ")";
		return false;
	}
	glExt.init_extensions();
	OGL_setstate(ogl_fog_off, 0, ogl_lit_off, ogl_alpha_none, ogl_depth_off, ogl_zwrite_off);
	return true;
}

void gl_pixel_view()
{
	// Ortho maps one unit to one pixel with the origin at the bottom left: (0, 0) is the
	// bottom-left pixel and (800, 600) the top-right corner.
	gl.Viewport(0, 0, 800, 600);
	gl.MatrixMode(GL_PROJECTION);
	gl.LoadIdentity();
	gl.Ortho(0, 800, 0, 600, -1, 1);
	gl.MatrixMode(GL_MODELVIEW);
	gl.LoadIdentity();
}

bool gl_test_context()
{
	// Success is remembered for the process; a failed attempt leaves made false, so the next call
	// tries again.
	static bool made = false;
	if (made) {
		// A test may have switched contexts; the fixture's is current again.
		SDL_GL_MakeCurrent((SDL_Window*)mnw.window[0], (SDL_GLContext)mnw.context[0]);
		return true;
	}
	made = make_context();
	if (!made) {
		// ADD_FAILURE records the failure and lets the test go on, so callers must stop when this
		// returns false.
		ADD_FAILURE() << "OpenGL test needs a display: " << g_context_error
		              << ". Run it under xvfb-run -a -s \"-screen 0 1024x768x24\".";
	}
	return made;
}

// ---------------------------------------------------------------- recorder

static gl_recorder* g_rec = nullptr;

gl_recorder* gl_recorder::current() { return g_rec; }

int gl_rec_detail::vector_count(const char* name)
{
	// Per function name, how many values its vector or matrix argument holds; names not listed
	// give 0.
	static const std::map<std::string, int> counts = {
	    {"Color3fv", 3}, {"Color4fv", 4}, {"Vertex3fv", 3}, {"Vertex3dv", 3}, {"Normal3fv", 3},
	    {"LoadMatrixd", 16}, {"LoadMatrixf", 16}, {"MultMatrixd", 16}, {"ClipPlane", 4},
	    {"Fogfv", 4}, {"Lightfv", 4}, {"LightModelfv", 4}, {"Materialfv", 4},
	    {"TexEnvfv", 4}, {"TexParameterfv", 4}, {"TexGenfv", 4}};
	auto it = counts.find(name);
	return it == counts.end() ? 0 : it->second;
}

namespace {
template <class... A>
void rec_log(const char* name, A... args)
{
	// Uses the global recorder without a check; the thunks that call this are installed only while
	// a recorder exists.
	g_rec->log(name, args...);
}

template <class... A>
void rec_log_tuple(const char* name, const std::tuple<A...>& args)
{
	// std::apply unpacks the tuple so each argument reaches log separately.
	std::apply([name](auto... a) { g_rec->log(name, a...); }, args);
}

template <class T>
T rec_default()
{
	// Void calls return nothing; others get a value-initialised result such as 0 or nullptr.
	if constexpr (!std::is_void_v<T>) return T{};
}

// Each thunk logs the call first, then returns a default when pass-through is off or forwards to
// the saved table, so a call is recorded whether or not it reaches the driver.
#define REC_THUNK(ret, name, params, args)                     \
	ret rec_##name params                                       \
	{                                                           \
		rec_log_tuple(#name, std::make_tuple args);             \
		if (!g_rec->pass_) return rec_default<ret>();           \
		return g_rec->wrapped.name args;                        \
	}
OGL_CORE_FUNCS(REC_THUNK)
#undef REC_THUNK

const GLubyte* rec_script_GetString(GLenum name)
{
	rec_log("GetString", name);
	// A scripted answer wins over the driver, and a string scripted as null yields nullptr.
	auto it = g_rec->strings_.find(name);
	if (it != g_rec->strings_.end())
		return it->second.null ? nullptr : (const GLubyte*)it->second.text.c_str();
	return g_rec->pass_ ? g_rec->wrapped.GetString(name) : nullptr;
}

void rec_script_GetIntegerv(GLenum pname, GLint* params)
{
	rec_log("GetIntegerv", pname, params);
	auto it = g_rec->integers_.find(pname);
	if (it != g_rec->integers_.end()) {
		// Only as many values as were scripted are written; the rest of the caller's array is
		// untouched.
		for (size_t i = 0; i < it->second.size(); ++i) params[i] = it->second[i];
		return;
	}
	// With nothing scripted and pass-through off, only the first element is set, to 0.
	if (g_rec->pass_) g_rec->wrapped.GetIntegerv(pname, params);
	else params[0] = 0;
}

void rec_script_GetFloatv(GLenum pname, GLfloat* params)
{
	rec_log("GetFloatv", pname, params);
	auto it = g_rec->floats_.find(pname);
	if (it != g_rec->floats_.end()) {
		for (size_t i = 0; i < it->second.size(); ++i) params[i] = it->second[i];
		return;
	}
	if (g_rec->pass_) g_rec->wrapped.GetFloatv(pname, params);
	else params[0] = 0;
}

GLboolean rec_script_IsEnabled(GLenum cap)
{
	rec_log("IsEnabled", cap);
	auto it = g_rec->enabled_.find(cap);
	if (it != g_rec->enabled_.end()) return it->second ? GL_TRUE : GL_FALSE;
	return g_rec->pass_ ? g_rec->wrapped.IsEnabled(cap) : GL_FALSE;
}
}  // namespace

gl_recorder::gl_recorder()
{
	// Only one recorder may exist, because the thunks reach it through a single global.
	if (g_rec != nullptr) ADD_FAILURE() << "gl_recorder does not nest";
	// The table is copied before being overwritten, so thunks forward to the saved functions and
	// the destructor can restore them.
	wrapped = gl;
	g_rec = this;
#define REC_SET(ret, name, params, args) gl.name = &rec_##name;
	OGL_CORE_FUNCS(REC_SET)
#undef REC_SET
	gl.GetString = &rec_script_GetString;
	gl.GetIntegerv = &rec_script_GetIntegerv;
	gl.IsEnabled = &rec_script_IsEnabled;
	gl.GetFloatv = &rec_script_GetFloatv;
}

gl_recorder::~gl_recorder()
{
	// The whole saved table is restored, undoing every replacement at once.
	gl = wrapped;
	if (g_rec == this) g_rec = nullptr;
}

int gl_recorder::count(const std::string& name) const
{
	int n = 0;
	for (const std::string& c : calls_)
		if (c.compare(0, name.size() + 1, name + "(") == 0) ++n;
	return n;
}

// Calls keep their recorded order, and each appears once even if several names match it.
std::vector<std::string> gl_recorder::only(const std::vector<std::string>& names) const
{
	std::vector<std::string> out;
	for (const std::string& c : calls_)
		for (const std::string& n : names)
			if (c.compare(0, n.size() + 1, n + "(") == 0) {
				out.push_back(c);
				break;
			}
	return out;
}

void gl_recorder::script_string(GLenum name, const char* text)
{
	// A null text is kept apart from an empty string, so the two script different answers.
	strings_[name] = string_answer{text == nullptr, text ? text : ""};
}

void gl_recorder::script_integer(GLenum pname, std::vector<GLint> values)
{
	// An empty list becomes a single 0, so an answer always writes params[0].
	if (values.empty()) values.push_back(0);
	integers_[pname] = std::move(values);
}

void gl_recorder::script_enabled(GLenum cap, bool on) { enabled_[cap] = on; }

void gl_recorder::script_float(GLenum pname, std::vector<GLfloat> values)
{
	if (values.empty()) values.push_back(0);
	floats_[pname] = std::move(values);
}

// Clears the scripted answers but not the calls recorded so far.
void gl_recorder::clear_scripts()
{
	floats_.clear();
	strings_.clear();
	integers_.clear();
	enabled_.clear();
}
