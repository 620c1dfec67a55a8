// The install registry: every simulator folder the installer installed or was
// pointed to, one per line in the preferences folder, and the copy picker.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_url.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/butn.h"
#include "DIzivoz/OOPS_cpp/oglp_2d.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_lists.h"

std::vector<std::string> all_skyframes;

const char* const registry_name = "ventora_install.txt";
// Copies whose install began and has not finished (a quit or a killed run),
// kept apart so the registry stays one folder per line for every reader.
const char* const unfinished_name = "ventora_install_unfinished.txt";

std::string registry_folder()
{
	std::string p;
	get_OS_abs_path(os_dir_prefs, p);
	return p;
}

namespace {
const char* const wizard_src = "Installer-f/wizard_registry";

// Reads the registry's lines, each entry ending at its first CR, LF or NUL
// (a NUL ends the entry, not the line); false when the file does not open.
bool read_lines(const std::string& path, std::vector<std::string>& out)
{
	std::FILE* f = std::fopen(path.c_str(), "rb");
	if (!f) return false;
	char* buf = nullptr;
	size_t cap = 0;
	ssize_t n;
	while ((n = getline(&buf, &cap, f)) > 0) {
		size_t len = 0;
		while (len < (size_t)n && buf[len] != '\r' && buf[len] != '\n' && buf[len] != '\0') ++len;
		out.emplace_back(buf, len);
	}
	std::free(buf);
	std::fclose(f);
	return true;
}

}  // namespace

void locate_all_ventoras()
{
	all_skyframes.clear();
	const std::string p = registry_folder();
	if (p.empty()) {
		xer << "WARNING: registration of this skyframe folder failed!\n";
		return;
	}
	std::vector<std::string> lines;
	if (!read_lines(p + registry_name, lines)) return;
	for (const std::string& l : lines)
		if (!l.empty() && dir_exists(l)) all_skyframes.push_back(l);
}

namespace {
bool g_told_write_failure = false;

// Logged each time, said once a run: every later write would meet the same.
void write_failed(const std::string& path, int err)
{
	xer << "WARNING: could not write the registration file " << path << ": " << std::strerror(err) << "\n" << std::flush;
	if (g_told_write_failure) return;
	g_told_write_failure = true;
	__MACIBM_alert(0, UTL_translate_string("I could not save my list of Ventora 9 copies in your preferences folder."),
	               UTL_translate_string("Error: ") + std::strerror(err), path,
	               UTL_translate_string("This copy may not be found, or offered for finishing, later.  Make sure the "
	                                    "disk is not full and that you can write to that folder."),
	               alert_warning, wizard_src, 160);
}

}  // namespace

std::vector<list_line> split_lines(const std::string& all)
{
	std::vector<list_line> out;
	for (size_t at = 0; at < all.size();) {
		size_t end = all.find('\n', at);
		end = end == std::string::npos ? all.size() : end + 1;
		list_line l;
		l.raw = all.substr(at, end - at);
		at = end;
		const size_t cut = l.raw.find_first_of(std::string("\r\n\0", 3));
		l.entry = l.raw.substr(0, cut);
		if (cut != std::string::npos && l.raw[cut] == '\0') {
			const size_t stop = l.raw.find_first_of("\r\n", cut + 1);
			l.proof = l.raw.substr(cut + 1, stop == std::string::npos ? std::string::npos : stop - cut - 1);
		}
		out.push_back(l);
	}
	return out;
}

bool rewrite_list(const char* name, const std::string& folder, const std::string& add, bool once)
{
	const std::string p = registry_folder();
	if (p.empty()) {
		xer << "WARNING: registration of this skyframe folder failed!\n";
		return false;
	}
	const std::string path = p + name;
	std::string all;
	if (int err = read_file_whole(path, all)) {
		// Never written over unread: its other lines would be lost.
		write_failed(path, err);
		return false;
	}
	std::string text;
	bool found = false;
	for (const list_line& l : split_lines(all)) {
		if (l.entry == folder) {
			found = true;
			if (once) return true;
			continue;
		}
		text += l.raw;
	}
	if (!found && add.empty()) return true;
	if (!add.empty()) {
		if (!text.empty() && text.back() != '\n') text += '\n';
		text += add;
	}
	if (int err = write_file_whole(path, text)) {
		write_failed(path, err);
		return false;
	}
	return true;
}

void remove_lines(const char* name, const std::string& folder) { rewrite_list(name, folder, std::string(), false); }

bool read_list(const char* name, std::vector<list_line>& out)
{
	out.clear();
	const std::string p = registry_folder();
	std::string all;
	if (p.empty() || read_file_whole(p + name, all) != 0) return false;
	out = split_lines(all);
	return true;
}

void register_new_ventora() { rewrite_list(registry_name, dest_dir_path, dest_dir_path + "\n", true); }

void unregister_ventora(const std::string& folder)
{
	remove_lines(registry_name, folder);
	remove_lines(unfinished_name, folder);
}

int path_is_to_a_sim()
{
	if (dest_dir_path.empty() || dest_dir_path.back() != '/') return 0;
	std::vector<std::string> names;
	std::vector<int> types;
	if (opensave_getitems(dest_dir_path, ftype_any, names, types) <= 0 || names.empty()) return 0;
	bool a = false, i = false, o = false, r = false;
	for (size_t k = 0; k < names.size() && k < types.size(); ++k) {
		if (types[k] != ftype_folder) continue;
		const std::string& n = names[k];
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
	if (p.size() <= 1) return std::string();
	std::string t = p.substr(0, p.size() - 1);
	const size_t cut = t.find_last_of('/');
	if (cut == std::string::npos) return std::string();
	return t.substr(0, cut + 1);
}
}  // namespace

void UTIL_pick_install()
{
	if (all_skyframes.size() == 1 && dest_dir_path.empty()) dest_dir_path = all_skyframes[0];
	const int n = (int)all_skyframes.size();
	for (int i = 0; i < n; ++i) {
		const float y = 400.0f - 25.0f * i;
		OGL_string(45, 280, y, all_skyframes[i], 490, charset_regular, 0);
		int ticked = dest_dir_path == all_skyframes[i] ? 1 : 0;
		BTN_bool(250, y, &ticked, "", 1);
		if (ticked && dest_dir_path != all_skyframes[i]) dest_dir_path = all_skyframes[i];
	}
	const std::string question = UTL_translate_string("Is the copy of Ventora 9 you're looking for missing from this list?");
	OGL_string(45, 230, 400.0f - 25.0f * n, question, 400, charset_regular, 0);
	// The button starts 12 units after the question's longest line.
	const float qw = std::min(str_dx(question), 400.0f);
	const float bx = 230 + qw + 12 + 50;
	if (!BTN_action(bx, 403.0f - 25.0f * n, 100, 0, 1, UTL_translate_string("Find It"), "-")) return;

	const std::string before = dest_dir_path;
	std::string chosen = dest_dir_path;
	if (!GetFilePathFromUser(file_dialog_folder, UTL_translate_string("Please select your Ventora 9 folder."), UTL_translate_string("Select"), 0,
	                         dest_dir_path, chosen))
		return;
	if (chosen != "/") chosen += '/';
	dest_dir_path = chosen;
	while (!path_is_to_a_sim()) {
		const std::string up = parent_of(dest_dir_path);
		if (dest_dir_path == "/" || up.empty()) {
			__MACIBM_alert(0, UTL_translate_string("You selected the folder path:"), chosen,
			               UTL_translate_string("But it does not appear to be an installed copy of Ventora 9."),
			               UTL_translate_string("Please be sure to select the folder that contains the Ventora application."),
			               alert_warning, wizard_src, 120);
			dest_dir_path = before;
			return;
		}
		dest_dir_path = up;
	}
	register_new_ventora();
	locate_all_ventoras();
}
