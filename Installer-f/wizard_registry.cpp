// The install registry: every simulator folder the installer installed or was
// pointed to, one per line in the preferences folder, and the copy picker.
#include <algorithm>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenC/hl_url.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "Installer-f/wizard_lists.h"

// Holds the registry's folders that still exist on disk. locate_all_ventoras refills it, and
// UTIL_pick_install may append a copy whose registration is still waiting.
std::vector<std::string> all_skyframes;

namespace {
const char* const wizard_src = "Installer-f/wizard_registry";
}  // namespace

void locate_all_ventoras()
{
	// The list is cleared first, so a missing registry folder or an unreadable list leaves it
	// empty rather than stale.
	all_skyframes.clear();
	const std::string p = registry_folder();
	if (p.empty()) {
		xer << "WARNING: registration of this skyframe folder failed!\n";
		return;
	}
	std::vector<list_line> lines;
	if (!read_list(registry_name, lines)) {
		xer << "WARNING: could not read the registration file " << p << registry_name << "\n";
		return;
	}
	// Empty lines and folders that no longer exist are left out of the list but stay in the file.
	for (const list_line& l : lines)
		if (!l.entry.empty() && dir_exists(l.entry)) all_skyframes.push_back(l.entry);
}

void register_new_ventora() { register_new_ventora(dest_dir_path); }

void register_new_ventora(const std::string& folder) { rewrite_list(registry_name, folder, folder + "\n", true); }

// The folder is dropped from the unfinished-installs list as well as from the registry.
void unregister_ventora(const std::string& folder)
{
	remove_lines(registry_name, folder);
	remove_lines(unfinished_name, folder);
}

int path_is_to_a_sim() { return path_is_to_a_sim(dest_dir_path); }

int path_is_to_a_sim(const std::string& folder)
{
	// A trailing '/' is required because entry names are appended straight to the folder.
	if (folder.empty() || folder.back() != '/') return 0;
	std::vector<std::string> names;
	std::vector<int> types;
	if (opensave_getitems(folder, ftype_any, names, types) <= 0 || names.empty()) return 0;
	bool a = false, i = false, o = false, r = false;
	for (size_t k = 0; k < names.size() && k < types.size(); ++k) {
		const std::string& n = names[k];
		// A folder the user moved elsewhere and linked back is listed as a link.
		if (types[k] != ftype_folder && !dir_exists(folder + n)) continue;
		// Names are matched by substring, so a folder named "Old Resources" also counts. The
		// result is 1 only if each of the four names is seen.
		a = a || n.find("Airfoils") != std::string::npos;
		i = i || n.find("Instructions") != std::string::npos;
		o = o || n.find("Output") != std::string::npos;
		r = r || n.find("Resources") != std::string::npos;
	}
	return a && i && o && r ? 1 : 0;
}

namespace {
// The parent folder of a folder path ending in '/', also ending in '/'; empty when none.
std::string parent_of(const std::string& p)
{
	// Worked examples: "/a/b/" gives "/a/", "/a/" gives "/", and "/" gives empty, which ends the
	// upward search in UTIL_pick_install.
	if (p.size() <= 1) return std::string();
	std::string t = p.substr(0, p.size() - 1);
	const size_t cut = t.find_last_of('/');
	if (cut == std::string::npos) return std::string();
	return t.substr(0, cut + 1);
}
}  // namespace

namespace {
// A copy found while another run of the installer held the lists: listed and
// chosen at once, written to the registry once the lock is free.
std::string g_found_waiting;

void register_found(const std::string& copy)
{
	// The lock is held until the function returns. While another run holds it, the copy is
	// remembered, logged once per new copy, and retried through frame polls every 0.1 s until
	// list_lock_free allows it.
	list_lock hold;
	if (hold.busy()) {
		if (g_found_waiting != copy) xer << "The registration of " << copy << " waits for another run of the installer.\n";
		g_found_waiting = copy;
		MACIBM_frame_poll(0.1f, list_lock_free);
		return;
	}
	g_found_waiting.clear();
	register_new_ventora(copy);
	locate_all_ventoras();
}
}  // namespace

void UTIL_pick_install()
{
	// A waiting registration is retried on every frame. Until it succeeds, the copy is still shown
	// and can be chosen.
	if (!g_found_waiting.empty()) register_found(g_found_waiting);
	if (!g_found_waiting.empty() &&
	    std::find(all_skyframes.begin(), all_skyframes.end(), g_found_waiting) == all_skyframes.end())
		all_skyframes.push_back(g_found_waiting);
	if (all_skyframes.size() == 1 && dest_dir_path.empty()) dest_dir_path = all_skyframes[0];
	const int n = (int)all_skyframes.size();
	for (int i = 0; i < n; ++i) {
		// Rows sit 25 units apart going down from 400, so row 2 is at y=350.
		const float y = 400.0f - 25.0f * i;
		OGL_string(45, 280, y, all_skyframes[i], 490, charset_regular, 0);
		int ticked = dest_dir_path == all_skyframes[i] ? 1 : 0;
		BTN_bool(250, y, &ticked, "", 1);
		// Ticking a row chooses it, but unticking the chosen row does not clear dest_dir_path.
		if (ticked && dest_dir_path != all_skyframes[i]) dest_dir_path = all_skyframes[i];
	}
	const std::string question = UTL_translate_string("Is the copy of Ventora 9 you're looking for missing from this list?");
	OGL_string(45, 230, 400.0f - 25.0f * n, question, 400, charset_regular, 0);
	// The button starts 12 units after the question's longest line.
	const float qw = std::min(str_dx(question), 400.0f);
	// Worked example: a question 200 units wide puts the button at x=230+200+12+50=492.
	const float bx = 230 + qw + 12 + 50;
	if (!BTN_action(bx, 403.0f - 25.0f * n, 100, 0, 1, UTL_translate_string("Find It"), "-")) return;

	std::string chosen = dest_dir_path;
	if (!GetFilePathFromUser(file_dialog_folder, UTL_translate_string("Please select your Ventora 9 folder."), UTL_translate_string("Select"), 1,
	                         dest_dir_path, chosen))
		return;
	if (chosen != "/") chosen += '/';
	std::string copy = chosen;
	// The search climbs from the picked folder to its parents. Picking "/x/Ventora 9/Resources/"
	// tests that folder first, then "/x/Ventora 9/".
	while (!path_is_to_a_sim(copy)) {
		const std::string up = parent_of(copy);
		if (copy == "/" || up.empty()) {
			__MACIBM_alert(0, UTL_translate_string("You selected the folder path:"), controls_shown(chosen),
			               UTL_translate_string("But it does not appear to be an installed copy of Ventora 9."),
			               UTL_translate_string("Please be sure to select the folder that contains the Ventora application."),
			               alert_warning, wizard_src, 120);
			return;
		}
		copy = up;
	}
	if (refuse_control_path(copy, wizard_src, 128)) return;
	// The copy is chosen before it is registered, so it stays selected even when its registration
	// has to wait.
	dest_dir_path = copy;
	register_found(copy);
}
