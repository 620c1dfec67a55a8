// The proof that this installer made a copy whose install has not finished,
// and the removal of such a partial copy.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_lists.h"

namespace {
// A copy whose install is under way holds this file with a token that its
// line in the unfinished list (after a NUL, which ends the entry for every
// reader) and this run keep: only a folder that holds the token of its line
// is known to be one this installer made.
const char* const proof_name = ".ventora_unfinished_install";
const size_t token_size = 32;

// This run's tokens by folder: the proof holds while the list cannot be written.
std::map<std::string, std::string> g_made;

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
	std::vector<list_line> lines;
	if (read_list(unfinished_name, lines))
		for (const list_line& l : lines)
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
	// Line and folder under one hold of the lists' lock: another run's edit
	// meanwhile would take the line of a folder not made yet for one deleted.
	list_lock hold;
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
	bool ok = f >= 0 && write_all(f, token.data(), token.size()) == 0;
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

