/*
 * Builds the about window's test world and puts it back afterwards. The constructor saves the
 * application path and web host before it resets the window state. serve_newer_final routes the
 * program's web requests through the proxy to a loopback server that holds a version list.
 */
#include "tests/support/about_window.h"

#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_maker.h"
#include "DIzivoz/GenH/hl_window.h"
#include "DIzivoz/OOPS_cpp/http.h"

namespace vtest {

// saved_app and saved_host are set in the initialiser list before the body changes app_path, so
// the destructor restores the values from before the test.
about_window_env::about_window_env() : saved_app(app_path), saved_host(web_host)
{
	mnw = mnw_struct{};
	mnw_set_defaults();
	mnw.x_res = 800;
	mnw.y_res = 600;
	MACIBM_reset_frame_state();
	MACIBM_set_app_hooks(app_hooks{nullptr, nullptr, nullptr});
	app_path = tmp.root;
}

about_window_env::~about_window_env()
{
	app_path = saved_app;
	web_host = saved_host;
}

std::unique_ptr<http_server> about_window_env::serve_newer_final(const std::string& root)
{
	auto srv = std::make_unique<http_server>(root);
	web_host = "lists.example";
	http.proxy_host = "127.0.0.1";
	http.proxy_port = srv->port();
	MACIBM_event_proc();
	srv->put_file("lists.example", "/serverlist9.txt",
	              "I\n820 version\nSERVERS\nFINAL 9.20r1\nFINAL_VERSION 92001\n"
	              "FINAL_INSTALLER_LIN dl.example /ventora/updater.zip\n");
	return srv;
}

// Window y counts up from the bottom edge, so the button lies 492 across and 17 up; with wind_x
// and wind_y at 0 and y_res 600, for example, the click lands at (492, 583).
void about_press_update(fake_platform& f) { f.click((int)(492 + mnw.wind_x), (int)(mnw.y_res - (17 + mnw.wind_y))); }

}  // namespace vtest
