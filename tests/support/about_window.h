#pragma once
// The about window on a scripted window system: the shell as a new window
// has it, the window's files in a folder of the test's.
#include <memory>
#include <string>

#include "tests/support/fake_platform.h"
#include "tests/support/files_tmp.h"
#include "tests/support/http_server.h"

namespace vtest {

struct about_window_env {
	fake_platform fake;
	files_tmp tmp;  // the application path while it lives
	const std::string saved_app, saved_host;
	about_window_env();
	// The application path and the web host come back.
	~about_window_env();
	// A server over root that the window reaches through the proxy, with a
	// version list that offers a newer final release's updater archive.
	std::unique_ptr<http_server> serve_newer_final(const std::string& root);
};

// Presses the window's update button, where it stands while it is offered.
void about_press_update(fake_platform& f);

}  // namespace vtest
