// Installation engine: newer-release alerts, install filters and the
// modified-file question (the manifest reader and the update decision
// have files of their own).
#include "Installer-f/utils.h"

#include <cstring>
#include <vector>

#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_url.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_translate.h"

// Destination folder that choose_files appends each file's path below its top folder to, as in
// dest_dir_path + "Resources/a.txt".
std::string dest_dir_path;

const char* const ventora_download_page = default_download_page;

static const char* const utils_src = "Installer-f/utils";

// ---------------------------------------------------------------------------
// Newer-release alerts

void new_installer(std::string url)
{
	__MACIBM_alert(0, UTL_translate_string("There is a newer version of the Ventora web demo installer available."),
	               UTL_translate_string("I will take you to the web page where you can downoad it."), "", "",
	               alert_warning, utils_src, 331);
	go_to_URL(url);
	// Setting app_done asks the program to quit after the alert; the preference window's loop, for
	// one, stops once it is set.
	app_done = 1;
}

void new_format(std::string path)
{
	__MACIBM_alert(
	    0,
	    UTL_translate_string("OK I am checking the Tarnwick servers and I am finding file formats that are newer than I can understand!"),
	    UTL_translate_string("In other words, you need to get a new installer!"),
	    UTL_translate_string("No problem... grab it at the download section of ") + ventora_web_site + ".",
	    path, alert_warning, utils_src, 343);
	go_to_URL(download_page);
	stg.format_status = 2;
	app_done = 1;
}

// ---------------------------------------------------------------------------
// Install filters

static int g_want_sim = 1;
// Both filters start at 1, so simulator files and global-scenery files are both wanted until
// set_install_filter says otherwise.
static int g_want_global = 1;

void set_install_filter(int want_sim, int want_global)
{
	g_want_sim = want_sim;
	g_want_global = want_global;
}

int want_this_f(int file, int version)
{
	// A file or version index outside sim_info gives 0 instead of reading past the vector.
	if (file < 0 || file >= (int)sim_info.size()) return 0;
	const file_history_struct& h = sim_info[file];
	if (version < 0 || version >= (int)h.size()) return 0;
	const file_version_struct& v = h[version];
	// A global-scenery file needs g_want_global and any other file needs g_want_sim; either filter
	// at 0 rejects its files on every platform.
	if (v.is_global ? !g_want_global : !g_want_sim) return 0;
	// Platform 0 matches every choice, and 6 matches choice 3 as well: with stg.platform 3,
	// platforms 0, 3 and 6 give 1, while with stg.platform 2 a platform-6 file gives 0.
	return (v.platform == stg.platform || v.platform == 0 || (v.platform == 6 && stg.platform == 3)) ? 1 : 0;
}

void scenery_take_all()
{
	// Copies the whole available grid by the byte size of scenery_selected, so the two arrays are
	// taken to be the same size.
	std::memcpy(stg.scenery_selected, stg.scenery_available, sizeof(stg.scenery_selected));
}

void scenery_from_install()
{
	std::memset(stg.scenery_selected, 0, sizeof(stg.scenery_selected));
	for (const file_history_struct& h : sim_info) {
		const file_version_struct& v = h.back();
		// Only each file's latest version counts. An unchecked file, whose sig_have is still
		// empty, is not "NONE" and so selects its tile too.
		if (v.is_global && v.sig_have != "NONE") stg.scenery_selected[v.lon_index][v.lat_index] = 1;
	}
}

void trim_dest_folder(std::string& path)
{
	size_t slash = path.find('/');
	// Drops the first path component: "Top/Resources/a.txt" becomes "Resources/a.txt", and a path
	// with no slash is left whole.
	if (slash != std::string::npos) path.erase(0, slash + 1);
}

std::string suffix_for_file(int file)
{
	if (file < 0 || file >= (int)sim_info.size()) return ".zip";
	// A latest path containing "Global Scenery" anywhere gets ".7z"; every other file, and an
	// index outside sim_info, gets ".zip".
	return sim_info[file].back().path.find("Global Scenery") != std::string::npos ? ".7z" : ".zip";
}

int path_has_no_file(std::string path)
{
	// A path ending in "/" names a folder; an empty path gives 0.
	return (!path.empty() && path.back() == '/') ? 1 : 0;
}

// ---------------------------------------------------------------------------
// The modified-file question

static int default_asker(const select_alert_question& q)
{
	// No shell to ask through: keep the user's file.
	xer << "No one to ask about " << q.path << ": keeping the old file.\n";
	// Answer 2 keeps the file on disk, as a real "KEEP THE OLD FILE" click would.
	return 2;
}

static select_alert_asker g_asker;

void select_alert_set_asker(select_alert_asker asker)
{
	// Moving an empty function in makes select_alert fall back to default_asker again.
	g_asker = std::move(asker);
}

select_alert_question select_alert_make_question(const std::string& path, int is_delete)
{
	select_alert_question q;
	q.title = UTL_translate_string("Modified File");
	q.path = path;
	if (is_delete) {
		q.message1 = UTL_translate_string("I am about to DELETE:");
		q.message2 = UTL_translate_string("because we no longer use this file, but it appears you have modified it. What to do?");
	} else {
		q.message1 = UTL_translate_string("I am about to install:");
		q.message2 = UTL_translate_string("but it appears you have modified this file. What to do?");
	}
	// Three rows: this file, every file, and the whole installation on its
	// own, so the longest labels of every language fit the window's width.
	q.buttons = {
	    {96, 78, 160, UTL_translate_string(is_delete ? "DELETE THE OLD FILE" : "OVERWRITE THE OLD FILE"), 1},
	    {96, 53, 160, UTL_translate_string("KEEP THE OLD FILE"), 2},
	    {308, 78, 260,
	     UTL_translate_string(is_delete ? "DELETE EVERY OLD FILE IN THIS DIRECTORY"
	                                    : "OVERWRITE EVERY OLD FILE IN THIS DIRECTORY"),
	     4},
	    {308, 53, 260, UTL_translate_string("KEEP EVERY OLD FILE IN THIS DIRECTORY"), 5},
	    {96, 28, 160, UTL_translate_string("CANCEL THE WHOLE INSTALLATION!"), 3},
	};
	return q;
}

int select_alert(std::string path, int is_delete)
{
	select_alert_question q = select_alert_make_question(path, is_delete);
	// Any answer outside 1 to 5, such as a window closed by other means, becomes 3 and cancels the
	// installation.
	int answer = g_asker ? g_asker(q) : default_asker(q);
	// A window closed any other way cancels.
	return (answer >= 1 && answer <= 5) ? answer : 3;
}
