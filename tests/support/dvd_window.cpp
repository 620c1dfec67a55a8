// The installer's window on a private display, driven with real clicks and drags.
#include "tests/support/dvd_window.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "Installer-f/wizard.h"
#include "tests/support/x_session.h"

namespace vtest {

namespace {
// Sleeps the calling thread; every pacing delay between simulated input steps goes through here.
void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
}  // namespace

bool wait_for(const std::function<bool()>& ok, double seconds)
{
	// The deadline is fixed once on the steady clock, so changes to the wall clock neither stretch
	// nor cut the wait; 2.5 seconds becomes 2500 ms.
	const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((long long)(seconds * 1000));
	while (std::chrono::steady_clock::now() < end) {
		if (ok()) return true;
		pause_ms(20);
	}
	// A last check after the deadline lets a condition that turned true during the final 20 ms
	// sleep still count, and a zero or negative timeout still tests once.
	return ok();
}

int count_in(const std::string& text, const std::string& what)
{
	int n = 0;
	// Searching again from p + 1 counts overlapping matches: "aa" in "aaa" gives 2.
	for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
	return n;
}

// The language index picks the LANGUAGE value for the program: 1 gives fr, 2 gives de, and any
// other value gives en.
wizard_window::wizard_window(int lang, const std::string& program)
    : lang_(lang),
      x_(new xvfb_server(1024, 768)),
      run_(new shell_app_run("", {{"LANGUAGE", lang == 1 ? "fr" : lang == 2 ? "de" : "en"}}, program))
{
	// If the private server reports no display name, the program keeps the display its run already
	// had.
	if (!x_->display().empty()) run_->display = x_->display();
	// The program's home under the run folder gets a Desktop folder before the program starts;
	// mkdir's result is not checked.
	mkdir((run_->folder() + "home/Desktop").c_str(), 0755);
}

wizard_window::~wizard_window()
{
	run_.reset();  // the program before its X server
	// The view's connection goes before the server it talks to is stopped.
	xv_.reset();
	x_.reset();
}

bool wizard_window::start(const std::vector<std::string>& args)
{
	if (!run_->start(args)) return false;
	// The view is made only after a successful start, so after a failed start xv_ stays empty and
	// save_png returns false.
	xv_.reset(new x_view(run_->display));
	// win_ is assigned inside the poll, so on a timeout it stays 0.
	return wait_for([&] { return (win_ = xv_->find_window("Ventora Installer")) != 0; }, 60);
}

void wizard_window::point(float x, float y, int* sx, int* sy)
{
	int wx = 0, wy = 0, ww = 0, wh = 0;
	// GUI y counts up from the window's bottom edge and screen y counts down, so y is flipped: a
	// window at (100, 50) that is 600 high maps GUI (10, 23) to screen (110, 627).
	xv_->geometry(win_, &wx, &wy, &ww, &wh);
	*sx = wx + (int)x;
	*sy = wy + wh - (int)y;
}

void wizard_window::size(int* w, int* h)
{
	int wx, wy;
	// The window's position is read and dropped; only the size is returned.
	xv_->geometry(win_, &wx, &wy, w, h);
}

void wizard_window::move(float x, float y)
{
	int sx, sy;
	point(x, y, &sx, &sy);
	xdo({"mousemove", std::to_string(sx), std::to_string(sy)});
}

void wizard_window::click(float x, float y)
{
	xdo({"windowfocus", std::to_string(win_)});
	move(x, y);
	// The pause lets the pointer move land before the press, and the 120 ms hold spans several
	// frames.
	pause_ms(60);
	xdo({"mousedown", "1"});
	pause_ms(120);
	xdo({"mouseup", "1"});
}

void wizard_window::tap(float x, float y)
{
	xdo({"windowfocus", std::to_string(win_)});
	move(x, y);
	pause_ms(60);
	xdo({"click", "1"});
}

void wizard_window::key(const std::string& name)
{
	xdo({"windowfocus", std::to_string(win_)});
	xdo({"key", name});
}

void wizard_window::drag(float x0, float y0, float x1, float y1)
{
	xdo({"windowfocus", std::to_string(win_)});
	move(x0, y0);
	pause_ms(60);
	xdo({"mousedown", "1"});
	pause_ms(120);
	// Four steps of a quarter each, 80 ms apart, let frames see positions between the ends: from x
	// 100 to 200 the pointer visits 125, 150, 175 and 200.
	for (int k = 1; k <= 4; ++k) {
		move(x0 + (x1 - x0) * k / 4, y0 + (y1 - y0) * k / 4);
		pause_ms(80);
	}
	xdo({"mouseup", "1"});
}

std::vector<unsigned> wizard_window::block(float x, float y)
{
	int sx, sy;
	point(x, y, &sx, &sy);
	std::vector<unsigned> out;
	// Rows run top to bottom on screen, which is the reverse of GUI y order.
	for (int dy = -1; dy <= 1; ++dy)
		for (int dx = -1; dx <= 1; ++dx) out.push_back(xv_->pixel(sx + dx, sy + dy));
	return out;
}

std::vector<unsigned> wizard_window::steady_block(float x, float y)
{
	std::vector<unsigned> a = block(x, y), b;
	// Up to 50 re-reads 100 ms apart, about 5 seconds; if two reads never agree, the last read is
	// returned.
	for (int i = 0; i < 50; ++i) {
		pause_ms(100);
		b = block(x, y);
		if (a == b) return b;
		a = b;
	}
	return b;
}

std::string wizard_window::log() const { return run_->log() + "\n--- stderr ---\n" + run_->stderr_text(); }

// Counts only in the program's log; the standard error text that log() appends is not searched.
int wizard_window::count(const std::string& text) const { return count_in(run_->log(), text); }

bool wizard_window::wait_count(const std::string& text, int before, double seconds)
{
	return wait_for([&] { return count(text) > before; }, seconds);
}

bool wizard_window::wait_log(const std::string& text, double seconds) { return run_->wait_log(text, seconds); }

bool wizard_window::click_until(float x, float y, const std::string& text, double each, int tries)
{
	// The baseline is taken once before the first click, so a line caused by any of the tries
	// counts.
	const int before = count(text);
	for (int k = 0; k < tries; ++k) {
		click(x, y);
		if (wait_count(text, before, each)) return true;
	}
	return false;
}

// Button centres depend on the language because they come from icon widths: Next's centre is 770
// minus half of icon 2's width, so a 100-wide icon puts it at 720.
float wizard_window::next_x() const { return 770 - interface_icon_width(2, lang_) / 2; }
float wizard_window::back_x() const
{
	// Back lies left of Next with its right edge 10 points before Next's left edge.
	return 760 - interface_icon_width(2, lang_) - interface_icon_width(1, lang_) / 2;
}
float wizard_window::quit_right_x() const { return 770 - interface_icon_width(0, lang_) / 2; }
float wizard_window::quit_left_x() const { return 30 + interface_icon_width(0, lang_) / 2; }

bool wizard_window::next_until(const std::string& text, double each, int tries)
{
	// All the bottom buttons are clicked at GUI height 23.
	return click_until(next_x(), 23, text, each, tries);
}
bool wizard_window::back_until(const std::string& text) { return click_until(back_x(), 23, text); }

void wizard_window::question_point(float x, float y, float* gx, float* gy)
{
	int w = 0, h = 0;
	// The question window is centred with a rounded offset: a 1024 x 768 window puts its corner at
	// (162, 281).
	size(&w, &h);
	*gx = std::trunc(std::round((w - 700) / 2.0f)) + x;
	*gy = std::trunc(std::round((h - 206) / 2.0f)) + y;
}

void wizard_window::question_click(float x, float y)
{
	float gx, gy;
	question_point(x, y, &gx, &gy);
	click(gx, gy);
}

// Returns false when there is no view, that is, before a successful start.
bool wizard_window::save_png(const std::string& path) { return xv_ && xv_->save_png(win_, path); }

int wizard_window::wait_exit(double seconds) { return run_->wait_exit(seconds); }
const std::string& wizard_window::folder() const { return run_->folder(); }
std::string wizard_window::home() const { return run_->folder() + "home/"; }
// Every xdotool command targets the program's display.
void wizard_window::xdo(const std::vector<std::string>& args) { xdotool(run_->display, args); }

}  // namespace vtest
