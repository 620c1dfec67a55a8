// The install registry: every simulator folder the installer installed or was
// pointed to, one per line in the preferences folder, and the copy picker.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "DIzivoz/Files/io_beneath.h"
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

std::vector<std::string> all_skyframes;

namespace {
const char* const registry_name = "ventora_install.txt";
// Copies whose install began and has not finished (a quit or a killed run),
// kept apart so the registry stays one folder per line for every reader.
const char* const unfinished_name = "ventora_install_unfinished.txt";
const char* const wizard_src = "Installer-f/wizard_registry";

std::string registry_folder()
{
	std::string p;
	get_OS_abs_path(os_dir_prefs, p);
	return p;
}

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
// A copy whose install is under way holds this file with a token that its
// line in the unfinished list (after a NUL, which ends the entry for every
// reader) and this run keep: only a folder that holds the token of its line
// is known to be one this installer made.
const char* const proof_name = ".ventora_unfinished_install";
const size_t token_size = 32;

// This run's tokens by folder: the proof holds while the list cannot be written.
std::map<std::string, std::string> g_made;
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

// The whole file, or an errno; a missing file reads as empty.
int read_whole(const std::string& path, std::string& out)
{
	out.clear();
	const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) return errno == ENOENT ? 0 : errno;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
	const int err = n < 0 ? errno : 0;
	close(fd);
	return err;
}

// Writes text as the file's whole content: a temporary file beside it, on
// disk before it is renamed over the old one, so that a full disk or a
// killed run leaves the old file or the new one, never a part. No text
// removes the file.
int write_whole(const std::string& path, const std::string& text)
{
	if (text.empty()) return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
	std::string tmp = path + ".XXXXXX";
	const int fd = mkostemp(&tmp[0], O_CLOEXEC);
	if (fd < 0) return errno;
	int err = fchmod(fd, 0644) == 0 ? 0 : errno;
	for (size_t at = 0; !err && at < text.size();) {
		const ssize_t n = write(fd, text.data() + at, text.size() - at);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) err = n < 0 ? errno : EIO;
		else at += (size_t)n;
	}
	if (!err && fsync(fd) != 0) err = errno;
	if (close(fd) != 0 && !err) err = errno;
	if (!err && rename(tmp.c_str(), path.c_str()) != 0) err = errno;
	if (err) {
		unlink(tmp.c_str());
		return err;
	}
	// The rename itself on disk.
	const size_t cut = path.rfind('/');
	const int dir = open(cut == std::string::npos ? "." : path.substr(0, cut + 1).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir >= 0) {
		fsync(dir);
		close(dir);
	}
	return 0;
}

// A line of a list file: the whole line as stored (with its LF), the entry
// (up to the first CR, LF or NUL) and what follows a NUL up to the line's end.
struct list_line {
	std::string raw, entry, proof;
};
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

// Rewrites a list file: every line naming folder goes; `add` (a whole line),
// when given, is appended unless `once` and a line names folder already.
// Every other line stays byte for byte. False when it was not written.
bool rewrite_list(const char* name, const std::string& folder, const std::string& add, bool once)
{
	const std::string p = registry_folder();
	if (p.empty()) {
		xer << "WARNING: registration of this skyframe folder failed!\n";
		return false;
	}
	const std::string path = p + name;
	std::string all;
	if (int err = read_whole(path, all)) {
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
	if (int err = write_whole(path, text)) {
		write_failed(path, err);
		return false;
	}
	return true;
}

void remove_lines(const char* name, const std::string& folder) { rewrite_list(name, folder, std::string(), false); }

// The folder path without its trailing '/', or empty when it has no last component.
std::string bare(const std::string& folder)
{
	std::string p = folder;
	while (p.size() > 1 && p.back() == '/') p.pop_back();
	return p.size() > 1 ? p : std::string();
}

// The folder opened without following a link at its top; -1 when it is not a folder.
int open_top(const std::string& folder)
{
	const std::string p = bare(folder);
	return p.empty() ? -1 : open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool token_form(const std::string& t)
{
	if (t.size() != token_size) return false;
	for (char c : t)
		if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
	return true;
}

std::string new_token()
{
	unsigned char bytes[token_size / 2];
	size_t got = 0;
	while (got < sizeof bytes) {
		const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) return std::string();
		got += (size_t)n;
	}
	static const char hex[] = "0123456789abcdef";
	std::string t;
	for (unsigned char b : bytes) {
		t += hex[b >> 4];
		t += hex[b & 15];
	}
	return t;
}

// The tokens that may prove folder: its lines' and this run's.
std::vector<std::string> tokens_for(const std::string& folder)
{
	std::vector<std::string> out;
	auto made = g_made.find(folder);
	if (made != g_made.end()) out.push_back(made->second);
	const std::string p = registry_folder();
	std::string all;
	if (!p.empty() && read_whole(p + unfinished_name, all) == 0)
		for (const list_line& l : split_lines(all))
			if (l.entry == folder && token_form(l.proof)) out.push_back(l.proof);
	return out;
}

// True when the folder open at fd holds, as a plain file, a token that proves folder.
bool holds_proof(int fd, const std::string& folder)
{
	const int f = openat(fd, proof_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (f < 0) return false;
	struct stat st;
	char buf[token_size + 1];
	ssize_t n = -1;
	if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == (off_t)token_size) n = read(f, buf, sizeof buf);
	close(f);
	if (n != (ssize_t)token_size) return false;
	const std::string held(buf, token_size);
	if (!token_form(held)) return false;
	for (const std::string& t : tokens_for(folder))
		if (t == held) return true;
	return false;
}

struct proof_ctx {
	std::string folder;
	bool refused = false;
};
bool proven_at(int fd, void* ctx)
{
	proof_ctx& c = *static_cast<proof_ctx*>(ctx);
	c.refused = !holds_proof(fd, c.folder);
	return !c.refused;
}
}  // namespace

void register_new_ventora() { rewrite_list(registry_name, dest_dir_path, dest_dir_path + "\n", true); }

void unregister_ventora(const std::string& folder)
{
	remove_lines(registry_name, folder);
	remove_lines(unfinished_name, folder);
}

bool install_started(const std::string& folder)
{
	const std::string top = bare(folder);
	if (top.empty()) return false;
	struct stat st;
	if (lstat(top.c_str(), &st) == 0) {
		// Only a copy this installer made is installed into again.
		const bool ours = install_unfinished(folder);
		if (!ours) xer << "Not installing into " << folder << ": the folder is there and this installer did not make it.\n";
		return ours;
	}
	const std::string token = new_token();
	if (token.empty()) {
		xer << "WARNING: no random token for " << folder << ": " << std::strerror(errno) << "\n";
		return true;
	}
	g_made[folder] = token;
	// The line first: a run killed from here on leaves a folder it can prove.
	rewrite_list(unfinished_name, folder, folder + std::string(1, '\0') + token + "\n", false);
	for (size_t cut = top.find('/', 1); cut != std::string::npos; cut = top.find('/', cut + 1))
		mkdir(top.substr(0, cut).c_str(), 0755);
	if (mkdir(top.c_str(), 0755) != 0) {
		const int err = errno;
		g_made.erase(folder);
		// Made meanwhile by someone else: not ours. Any other failure is the folder maker's to report.
		if (err == EEXIST) {
			xer << "Not installing into " << folder << ": the folder appeared meanwhile.\n";
			return false;
		}
		return true;
	}
	const int fd = open_top(folder);
	const int f = fd < 0 ? -1 : openat(fd, proof_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	bool ok = f >= 0 && write(f, token.data(), token.size()) == (ssize_t)token.size();
	if (f >= 0) ok = fsync(f) == 0 && close(f) == 0 && ok;
	if (!ok) xer << "WARNING: could not mark " << folder << " as this installer's: " << std::strerror(errno) << "\n";
	if (fd >= 0) close(fd);
	return true;
}

void install_finished(const std::string& folder)
{
	const int fd = open_top(folder);
	if (fd >= 0) {
		if (holds_proof(fd, folder)) unlinkat(fd, proof_name, 0);
		close(fd);
	}
	g_made.erase(folder);
	remove_lines(unfinished_name, folder);
}

bool install_unfinished(const std::string& folder)
{
	const int fd = open_top(folder);
	if (fd < 0) return false;
	const bool ours = holds_proof(fd, folder);
	close(fd);
	return ours;
}

std::string unfinished_copy_text(const std::string& install_folder, const std::string& parent_dir)
{
	return UTL_string_sub(UTL_translate_string("The folder '%1:install name%' inside the folder '%2:parent folder%' holds "
	                                           "an installation that did not finish.\n\nNext finishes it and keeps the "
	                                           "files already installed."),
	                      install_folder, parent_dir);
}

void discard_partial_install()
{
	const std::string folder = dest_dir_path;
	proof_ctx ctx{folder};
	beneath_delete_how how;
	how.proven = proven_at;
	how.ctx = &ctx;
	how.last = proof_name;  // a removal that stops part way can be tried again
	const int err = beneath_delete_folder(folder, how);
	if (ctx.refused || err == ENOTDIR) {
		xer << "Not removing " << folder << ": nothing shows that this installer made it.\n";
	} else if (err && err != ENOENT) {
		xer << "WARNING: could not remove all of " << folder << ": " << std::strerror(err) << "\n";
	} else {
		g_made.erase(folder);
		unregister_ventora(folder);
	}
	locate_all_ventoras();
}

int path_is_to_a_sim()
{
	if (dest_dir_path.empty() || dest_dir_path.back() != '/') return 0;
	std::vector<std::string> names;
	std::vector<int> types;
	if (opensave_getitems(dest_dir_path, ftype_any, names, types) <= 0 || names.empty()) return 0;
	bool a = false, i = false, o = false, r = false;
	for (size_t k = 0; k < names.size() && k < types.size(); ++k) {
		const std::string& n = names[k];
		// A folder the user moved elsewhere and linked back is listed as a link.
		if (types[k] != ftype_folder && !dir_exists(dest_dir_path + n)) continue;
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
	if (!GetFilePathFromUser(2, UTL_translate_string("Please select your Ventora 9 folder."), UTL_translate_string("Select"), 0,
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
