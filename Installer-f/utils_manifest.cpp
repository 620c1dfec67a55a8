// Installation engine: the manifest reader (directory.txt) and the
// scenery tile a path belongs to.
#include "Installer-f/utils.h"
#include "Installer-f/utils_links.h"

#include "Installer-f/utils_scan.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/GenH/hl_string.h"
#include "DIzivoz/OOPS_cpp/http_bounds.h"
#include "DIzivoz/OOPS_cpp/xmap.h"
#include "DIzivoz/UTL/UTL_translate.h"

std::vector<file_history_struct> sim_info;
std::set<std::string> deleted_files;

// Alerts name the engine's file as they always have.
static const char* const utils_src = "Installer-f/utils";

// ---------------------------------------------------------------------------
// Manifest reader

namespace {

// A path we would write below the destination folder must stay inside it.
bool path_is_safe(const std::string& path)
{
	if (path.empty() || path[0] == '/') return false;
	size_t start = 0;
	while (start <= path.size()) {
		size_t slash = path.find('/', start);
		size_t stop = (slash == std::string::npos) ? path.size() : slash;
		std::string comp = path.substr(start, stop - start);
		if (comp.empty() || comp == "..") return false;
		if (slash == std::string::npos) break;
		start = slash + 1;
	}
	// The installer's own names in the copy's top folder are no release's.
	std::string rel = path;
	trim_dest_folder(rel);
	return !copy_reserved_name(rel.substr(0, rel.find('/')));
}

void clear_manifest_results()
{
	sim_info.clear();
	std::memset(stg.scenery_available, 0, sizeof(stg.scenery_available));
	stg.has_global = 0;
	stg.has_sim = 0;
}

}  // namespace

int read_directory(const std::string& path, const std::string& message)
{
	deleted_files.clear();
	stg.total_download_kb = 0;
	stg.total_install_kb = 0;
	stg.count_install = 0;
	stg.count_delete = 0;
	clear_manifest_results();

	if (!message.empty()) xer << message << "\n";

	xmap_class map(path);
	if (map.begin == nullptr) {
		__MACIBM_alert(0, "I tried to read a directory file that does not exist!", "The file is:", path, "",
		               alert_fatal, utils_src, 197);
		return 2;
	}

	static const int versions[] = {840, 900, 0};
	if (map.check_file(10001, versions, "INSTALLER", nullptr) == 0) {
		new_format(path);
		return 2;
	}

	text_scanner in{map.cursor, map.end};
	// One entry a FILE line at most, made room for at once: a vector that
	// doubles holds up to twice what it needs while it is copied.
	size_t lines = 0;
	for (const char* p = in.p; p < in.e; ++p) {
		if ((p == in.p || p[-1] == '\n' || p[-1] == '\r') && in.e - p > 4 && std::memcmp(p, "FILE", 4) == 0) ++lines;
		const void* nl = std::memchr(p, '\n', (size_t)(in.e - p));
		if (!nl) break;
		p = (const char*)nl;
	}
	sim_info.reserve(lines);
	// The text read so far is let go as the reader moves on, so the whole
	// file is never resident beside what was made of it.
	const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
	const char* released = map.begin;
	std::string dir_text;
	int disk = 0;
	std::string last_path;
	bool have_last = false;
	int unsigned_lines = 0;
	auto line_text = [&in](const char* start) {
		const char* end = start;
		while (end < in.e && !TXT_is_eoln(*end)) ++end;
		return std::string(start, end);
	};

	while (!in.at_end()) {
		if (in.p - released >= (8 << 20)) {
			const char* upto = map.begin + ((in.p - map.begin) / page) * page;
			madvise((void*)released, (size_t)(upto - released), MADV_DONTNEED);
			released = upto;
		}
		const char* line_start = in.p;
		std::string word = in.token();
		if (in.at_end() || !TXT_is_blank(*in.p)) {
			// Not a keyword followed by a blank: skip the line whole.
			in.skip_line();
			continue;
		}
		if (word == "DIR") {
			dir_text = in.rest_of_line();
		} else if (word == "DISK") {
			disk = in.number();
			in.skip_line();
		} else if (word == "FILE") {
			file_version_struct v;
			in.number();  // reserved, written 0
			const int platform = in.number();
			v.platform = (int16_t)(platform < 0 ? 0 : platform > 6 ? 6 : platform);
			v.version = in.number();
			long long download_kb = 0, install_kb = 0;
			const bool download_ok = in.size(listed_kb_most, &download_kb);
			const bool sizes_ok = in.size(listed_kb_most, &install_kb) && download_ok;
			v.download_kb = (double)download_kb;
			v.install_kb = (double)install_kb;
			v.sig_want = in.token();
			std::string name = in.rest_of_line();
			v.disk = disk;

			bool special = name.find("900 red terrain") != std::string::npos ||
			               name.find("Earth Orbit Textures") != std::string::npos;
			v.path = dir_text + name;
			v.is_global = is_global_scenery_f(v.path.c_str());
			int lon = 0, lat = 0;
			if (v.is_global && !find_sector(&lon, &lat, v.path)) v.is_global = 0;
			v.lon_index = (int16_t)lon;
			v.lat_index = (int16_t)lat;
			if (special) continue;

			if (!have_last || v.path != last_path) sim_info.emplace_back();
			last_path = v.path;
			have_last = true;

			if (v.path.empty() || path_has_no_file(v.path)) {
				__MACIBM_alert(0, "I am reading the directory text file and found a path that has no file!",
				               "This is impossible to download or delete!", "It is:", v.path, alert_fatal,
				               utils_src, 262);
				clear_manifest_results();
				return 2;
			}
			if (!path_is_safe(v.path)) {
				xer << "Refusing the manifest, unsafe path in line: " << line_text(line_start) << "\n";
				clear_manifest_results();
				return 2;
			}
			// A negative size, or one no disc or download comes near, is no
			// size: every total and bound would follow it.
			if (!sizes_ok) {
				xer << "Refusing the manifest, impossible size in line: " << line_text(line_start) << "\n";
				clear_manifest_results();
				return 2;
			}
			// Such a file is never installed as verified: its download counts as damaged.
			if (!v.sig_want.is_md5() && v.sig_want != "GONE" && unsigned_lines++ < 10)
				xer << "The manifest gives no MD5 for a file, in line: " << line_text(line_start) << "\n";
			sim_info.back().push_back(v);
		} else {
			in.skip_line();
		}
	}

	if (unsigned_lines > 10) xer << unsigned_lines << " lines of the manifest give no MD5 for their file.\n";

	int scenery_files = 0, sim_files = 0;
	for (const file_history_struct& h : sim_info) {
		const file_version_struct& v = h.back();
		if (v.is_global) {
			stg.scenery_available[v.lon_index][v.lat_index] = 1;
			++scenery_files;
		} else {
			++sim_files;
		}
	}
	stg.has_global = scenery_files > 0;
	stg.has_sim = sim_files > 0;
	return 3;
}

int unzip_manifest(const std::string& archive, const std::string& folder)
{
	return zip_to_file_within(archive, folder, nullptr, (uint64_t)answer_bound(answer_manifest_text));
}

std::string manifest_unzip_text(int err)
{
	return err == err_archive_too_big ? UTL_translate_string("It unpacks to far more than any release needs; it is damaged")
	                                  : UTL_translate_string(error_str(err));
}

static bool ends_with_dsf_nocase(const std::string& s)
{
	if (s.size() <= 4) return false;
	const char* t = s.c_str() + s.size() - 4;
	return t[0] == '.' && (t[1] == 'd' || t[1] == 'D') && (t[2] == 's' || t[2] == 'S') &&
	       (t[3] == 'f' || t[3] == 'F');
}

int is_global_scenery_f(const char* path)
{
	if (path == nullptr) return 0;
	std::string s(path);
	bool in_folder = s.find("Global Scenery/") != std::string::npos ||
	                 s.find("/-global overlays-/") != std::string::npos ||
	                 s.find("/-global terrain-/") != std::string::npos ||
	                 s.find("/default scenery/DSF 820") != std::string::npos;
	return (in_folder && ends_with_dsf_nocase(s)) ? 1 : 0;
}

int find_sector(int* lon_index, int* lat_index, std::string path)
{
	if (!path.empty() && path.back() == '/') path.pop_back();
	size_t slash = path.rfind('/');
	std::string name = (slash == std::string::npos) ? path : path.substr(slash + 1);
	int lat = str_to_int(name.substr(0, 3));
	int lon = str_to_int(name.size() > 3 ? name.substr(3, 4) : std::string());
	*lat_index = (lat + 90) / 10;
	*lon_index = (lon + 180) / 10;
	return (*lat_index >= 0 && *lat_index <= 17 && *lon_index >= 0 && *lon_index <= 35) ? 1 : 0;
}
