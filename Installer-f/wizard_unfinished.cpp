// The proof that this installer made a copy whose install has not finished,
// and the removal of such a partial copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenC/hl_mnw.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"
#include "Installer-f/utils_dirs.h"
#include "Installer-f/utils_links.h"
#include "Installer-f/wizard.h"
#include "Installer-f/wizard_faults.h"
#include "Installer-f/wizard_lists.h"

namespace {
// A copy whose install is under way holds this file with a token that its
// line in the unfinished list (after a NUL, which ends the entry for every
// reader) and this run keep: only a folder that holds the token of its line
// is known to be one this installer made.
const char* const proof_name = ".ventora_unfinished_install";
// The proof is written under this name and renamed, so it is whole once seen.
const char* const proof_temp_name = ".ventora_unfinished_install.new";
const size_t token_size = 32;
// After the token in a line of a copy whose Remove is done, the folder kept
// for what the user had put there.
const char* const kept_mark = " kept";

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

// The token the folder open at fd holds as its proof, when it is a plain
// file of the token's form; empty otherwise (err: why, ENOENT when there is none).
std::string proof_held(int fd, int* err = nullptr)
{
	if (err) *err = 0;
	const int f = openat(fd, proof_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (f < 0) {
		if (err) *err = errno;
		return std::string();
	}
	struct stat st;
	char buf[token_size + 1];
	ssize_t n = -1;
	if (fstat(f, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == (off_t)token_size) n = read(f, buf, sizeof buf);
	close(f);
	if (n != (ssize_t)token_size) return std::string();
	const std::string held(buf, token_size);
	return token_form(held) ? held : std::string();
}

// True when the folder open at fd holds, as a plain file, a token that proves folder.
bool holds_proof(int fd, const std::string& folder)
{
	const std::string held = proof_held(fd);
	if (held.empty()) return false;
	for (const std::string& t : tokens_for(folder))
		if (t == held) return true;
	return false;
}

// True when the folder open at fd holds nothing but what a run of this
// installer leaves before its proof is whole: the proof's temporary file, an
// empty proof an earlier build wrote in place, and the installer's own
// records (the record of links a scan of the copy begins).
bool only_proof_leftovers(int fd)
{
	const int list_fd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (list_fd < 0) return false;
	std::vector<std::string> names;
	const int err = names_in(list_fd, names);
	close(list_fd);
	if (err) return false;
	for (const std::string& n : names) {
		struct stat st;
		const bool old_empty = n == proof_name, installers = copy_reserved_name(n);
		if (!installers || fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
		    (old_empty && st.st_size != 0))
			return false;
	}
	return true;
}

// The folder open at fd is one this installer made: it holds the proof of
// its line, or, listed with a token, holds nothing yet (a run killed before
// its proof was whole, or a removal killed after the proof went).
bool made_here(int fd, const std::string& folder)
{
	return holds_proof(fd, folder) || (only_proof_leftovers(fd) && !tokens_for(folder).empty());
}

// Writes the proof into the folder open at fd: whole under a temporary name,
// then renamed into place.
bool write_proof(int fd, const std::string& folder, const std::string& token)
{
	const std::string shown = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
	remove_stale_whole_temps_at(fd, proof_name, shown);  // a killed run's
	unlinkat(fd, proof_temp_name, 0);                    // an earlier build's
	const int err = write_file_whole_at(fd, proof_name, token, shown, "unfinished-proof-written");
	if (err) xer << "WARNING: could not mark " << folder << " as this installer's: " << std::strerror(err) << "\n";
	return err == 0;
}

// What the last Remove of a folder came to, for its destination page.
struct removal_report {
	std::string folder, text;
};
removal_report g_removal;

// A Remove under way: what the installer wrote in the copy, and what stayed.
struct remove_ctx {
	std::string folder;
	std::set<std::string> files;    // the release's paths below the copy
	std::set<std::string> folders;  // folders the install makes, each ending in '/'
	bool refused = false;
	std::string token;  // the proof's
	std::vector<std::string> kept;
};

// The links an earlier version recorded making in the copy open at fd (those
// whose text does not descend), as paths below it, join the files a Remove
// takes (a release's own links are among its paths already; the record
// itself, under a reserved ".ventora_" name at the top, goes after
// everything else).
void add_recorded_links(int fd, std::set<std::string>& files)
{
	for (const std::string& place : links_made_in(fd))
		if (dest_relative_path_ok(place)) files.insert(place);
}

// What the install of the manifest loaded for the page writes below the
// copy: every path of the release, resolved as the install resolves it, the
// folders on their way and the simulator's user folders.
void collect_release(remove_ctx& c)
{
	auto add_chain = [&](std::string rel) {
		for (size_t cut = rel.rfind('/'); cut != std::string::npos && cut > 0; cut = rel.rfind('/')) {
			rel.erase(cut);
			c.folders.insert(rel + "/");
		}
	};
	for (const file_history_struct& h : sim_info)
		for (const file_version_struct& v : h) {
			std::string rel = v.path;
			trim_dest_folder(rel);
			if (!dest_relative_path_ok(rel)) continue;
			c.files.insert(rel);
			add_chain(rel);
		}
	for (const std::string& f : sim_user_folders()) {
		c.folders.insert(f + "/");
		add_chain(f);
	}
}

beneath_pick pick_ours(const std::string& rel, void* ctx)
{
	const remove_ctx& c = *static_cast<const remove_ctx*>(ctx);
	if (rel.back() == '/') return c.folders.count(rel) ? beneath_pick::remove : beneath_pick::keep;
	if (c.files.count(rel)) return beneath_pick::remove;
	const size_t slash = rel.rfind('/');
	const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
	// What an interrupted extraction left, in a folder of the install.
	if (is_extract_temp_name(name)) return beneath_pick::remove;
	// The installer's own names at the top go after what they speak for.
	if (slash == std::string::npos && copy_reserved_name(name))
		return beneath_pick::remove_late;
	return beneath_pick::keep;
}

void note_kept(const std::string& rel, void* ctx) { static_cast<remove_ctx*>(ctx)->kept.push_back(rel); }

bool proven_at(int fd, void* ctx)
{
	remove_ctx& c = *static_cast<remove_ctx*>(ctx);
	c.refused = !made_here(fd, c.folder);
	if (c.refused) return false;
	c.token = proof_held(fd);
	// Before anything goes: a Remove stopped from here on leaves no copy
	// registered as installed.
	remove_lines(registry_name, c.folder);
	crash_point("remove-registered-gone", c.folder);
	add_recorded_links(fd, c.files);
	return true;
}

// A folder that keeps the user's things stays. Before its proof goes, its
// line says that the Remove is done: from then on it proves the folder to no
// run (so one the user empties later is never taken for the installer's),
// and whichever run takes it takes the proof with it (so a Remove killed
// between the two leaves nothing that no run can prove or take).
void line_marked_if_kept(bool kept_any, void* ctx)
{
	if (!kept_any) return;
	const remove_ctx& c = *static_cast<const remove_ctx*>(ctx);
	g_made.erase(c.folder);
	if (c.token.empty())
		remove_lines(unfinished_name, c.folder);
	else
		rewrite_list(unfinished_name, c.folder, c.folder + std::string(1, '\0') + c.token + kept_mark + "\n", false);
	crash_point("remove-kept-line-marked", c.folder);
}

std::string T(const char* s) { return UTL_translate_string(s); }

// What a Remove that left the user's things says: how many, and where.
std::string kept_text(const std::string& folder, const std::vector<std::string>& kept)
{
	std::string names;
	for (size_t i = 0; i < kept.size() && i < 3; ++i) names += (i ? ", " : "") + kept[i];
	if (kept.size() > 3) names += ", ...";
	return UTL_string_sub(UTL_translate_plural((int)kept.size(),
	                                           "I removed the files I had installed.  I left %1:count% item that I "
	                                           "did not install in %2:folder path%: %3:names%.",
	                                           "I removed the files I had installed.  I left %1:count% items that I "
	                                           "did not install in %2:folder path%: %3:names%."),
	                      std::to_string(kept.size()), folder, names);
}
}  // namespace

namespace {
const char* const unfinished_src = "Installer-f/wizard_unfinished";

// An install refused because its line could not be written: a copy missing
// from the list could be neither finished nor removed later.
void start_refused(const std::string& folder, int err)
{
	const std::string path = registry_folder() + unfinished_name;
	xer << "Not installing into " << folder << ": its line could not be written to " << path << " ("
	    << std::strerror(err) << ")\n"
	    << std::flush;
	__MACIBM_alert(0, T("I could not save my list of Ventora 9 copies in your preferences folder."),
	               T("Error: ") + reason_text(err), path,
	               T("So I did not begin the install: a copy missing from that list could be neither finished nor "
	                 "removed later.  Make sure the disk is not full and that you can write to that folder."),
	               alert_warning, unfinished_src, 290);
}
}  // namespace

bool install_started(const std::string& folder)
{
	const std::string top = bare(folder);
	if (top.empty()) return false;
	// Line and folder under one hold of the lists' lock: another run's edit
	// meanwhile would take the line of a folder not made yet for one deleted.
	list_lock hold;
	if (hold.busy()) {
		xer << "Not installing into " << folder << " yet: another run of the installer holds the lists.\n";
		return false;
	}
	struct stat st;
	if (lstat(top.c_str(), &st) == 0) {
		// Only a copy this installer made is installed into again.
		const int fd = open_top(folder);
		const bool ours = fd >= 0 && made_here(fd, folder);
		if (!ours) xer << "Not installing into " << folder << ": the folder is there and this installer did not make it.\n";
		// Stopped before its proof was whole, or in a Remove after it went: whole again.
		if (ours && !holds_proof(fd, folder)) write_proof(fd, folder, tokens_for(folder).front());
		if (fd >= 0) close(fd);
		if (ours && g_removal.folder == folder) g_removal = removal_report();
		return ours;
	}
	const std::string token = new_token();
	if (token.empty()) {
		start_refused(folder, errno ? errno : EIO);
		return false;
	}
	// The line first: a run killed from here on leaves a folder it can prove;
	// without it nothing is made.
	const int err = hold.held() ? rewrite_list_quietly(unfinished_name, folder,
	                                                    folder + std::string(1, '\0') + token + "\n", false)
	                            : hold.error();
	if (err) {
		if (err != list_refused_line) start_refused(folder, err);
		return false;
	}
	g_made[folder] = token;
	// A copy begun anew: what this run's Remove there did is told no more.
	if (g_removal.folder == folder) g_removal = removal_report();
	for (size_t cut = top.find('/', 1); cut != std::string::npos; cut = top.find('/', cut + 1))
		mkdir(top.substr(0, cut).c_str(), 0755);
	if (mkdir(top.c_str(), 0755) != 0) {
		const int made_err = errno;
		// Made meanwhile by someone else: not ours. Any other failure is the
		// folder maker's to report; the line goes with the next write.
		if (made_err == EEXIST) {
			g_made.erase(folder);
			xer << "Not installing into " << folder << ": the folder appeared meanwhile.\n";
			return false;
		}
		return true;
	}
	crash_point("unfinished-folder-made", folder);
	const int fd = open_top(folder);
	if (fd < 0) xer << "WARNING: could not mark " << folder << " as this installer's: " << std::strerror(errno) << "\n";
	else {
		write_proof(fd, folder, token);
		close(fd);
	}
	return true;
}

bool install_finished(const std::string& folder)
{
	// Neither listed nor begun by this run: nothing to write (an update of
	// a copy that finished long ago).
	if (tokens_for(folder).empty()) return true;
	list_lock hold;
	if (hold.busy()) return false;
	const int fd = open_top(folder);
	if (fd >= 0) {
		if (holds_proof(fd, folder)) unlinkat(fd, proof_name, 0);
		close(fd);
	}
	g_made.erase(folder);
	remove_lines(unfinished_name, folder);
	return true;
}

bool unfinished_line_settled(const list_line& l)
{
	const size_t mark = l.proof.size() > token_size ? token_size : 0;
	if (!mark || l.proof.compare(mark, std::string::npos, kept_mark) != 0 || !token_form(l.proof.substr(0, mark)))
		return false;
	const int fd = open_top(l.entry);
	// No folder there now (a link in its place): no proof of it to take.
	if (fd < 0) return errno == ELOOP || errno == ENOTDIR;
	int err = 0;
	if (proof_held(fd, &err) == l.proof.substr(0, mark) && unlinkat(fd, proof_name, 0) != 0) err = errno;
	close(fd);
	// Left while the folder cannot be looked at (its proof is unknown).
	return err == 0 || err == ENOENT;
}

bool install_unfinished(const std::string& folder)
{
	const int fd = open_top(folder);
	if (fd < 0) return false;
	const bool ours = made_here(fd, folder);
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

namespace {
// A removal that waits for another run's hold of the lists: its folder.
std::string g_removal_waiting;
}  // namespace

bool discard_partial_install(const std::string& which)
{
	// Its own copy: the folder may be given as the waiting removal's, which goes below.
	const std::string folder = which;
	// The lines and the folder under one hold of the lists' lock: another
	// run neither begins an install into the folder meanwhile nor takes it
	// for its own.
	list_lock hold;
	if (hold.busy()) {
		if (g_removal_waiting != folder) xer << "The removal of " << folder << " waits for another run of the installer.\n";
		g_removal_waiting = folder;
		return false;
	}
	g_removal_waiting.clear();
	remove_ctx ctx;
	ctx.folder = folder;
	collect_release(ctx);
	std::string failed_at;
	beneath_delete_how how;
	how.proven = proven_at;
	how.ctx = &ctx;
	how.last = proof_name;  // a removal that stops part way can be tried again
	how.before_last = line_marked_if_kept;
	how.pick = pick_ours;
	how.kept = note_kept;
	how.failed_at = &failed_at;
	const int err = beneath_delete_folder(folder, how);
	g_removal = removal_report{folder, std::string()};
	struct stat st;
	const std::string top = bare(folder);
	if (err == ENOENT && !top.empty() && lstat(top.c_str(), &st) != 0 && errno == ENOENT) {
		// Nothing there to remove: its lines are stale, unless its disk is
		// away and brings it back.
		if (list_folder_gone(folder)) {
			unregister_ventora(folder);
			g_made.erase(folder);
		} else {
			xer << "Not removing " << folder << ": it is not there now; its lines stay for when its disk is back.\n";
		}
	} else if (ctx.refused || err == ENOTDIR) {
		xer << "Not removing " << folder << ": nothing shows that this installer made it.\n";
		g_removal.text = UTL_string_sub(T("I did not remove %1:folder path%: nothing shows that I made it, so what it "
		                                  "holds may be yours."),
		                                folder);
	} else if (err) {
		xer << "WARNING: could not remove all of " << folder << ": " << folder + failed_at << ": " << std::strerror(err)
		    << "\n";
		g_removal.text = UTL_string_sub(T("I could not remove all of it.  %1:file path%: %2:error%."),
		                                failed_at.empty() ? folder : failed_at, reason_text(err));
	} else {
		if (ctx.kept.empty()) crash_point("remove-folder-gone", folder);
		// The line last: until the folder is gone it is the copy's proof.
		g_made.erase(folder);
		remove_lines(unfinished_name, folder);
		for (const std::string& k : ctx.kept) xer << "Left in " << folder << ": " << k << "\n";
		g_removal.text = ctx.kept.empty() ? UTL_string_sub(T("I removed the folder %1:folder path% and everything I had "
		                                                     "installed in it."),
		                                                   folder)
		                                  : kept_text(folder, ctx.kept);
	}
	locate_all_ventoras();
	return true;
}

int partial_removal_waits(wizard_screen& s)
{
	if (g_removal_waiting.empty()) return 0;
	if (discard_partial_install(g_removal_waiting)) return 2;
	lists_busy_page(s);
	return 1;
}

bool partial_removal_pending() { return !g_removal_waiting.empty(); }

void lists_busy_page(wizard_screen& s)
{
	s.body = lists_busy_text();
	s.next = nullptr;
	s.progress = -1;
	s.choice_labels.clear();
	s.choice_steps.clear();
	// Quit leaves what waits as it is: the next run offers it.
	s.quit_question = nullptr;
	page_notice(s.body);
	// No frame until the lock is free, or input comes.
	MACIBM_frame_poll(0.1f, list_lock_free);
}

int quit_question_of(int running, int (*cancel_question)())
{
	if (!running) return 1;
	if (!cancel_question()) return 0;
	// The removal waits for another run's hold of the lists: the end comes after it.
	if (partial_removal_pending()) {
		g_wizard = removal_then_quit;
		return 0;
	}
	return 1;
}

int removal_then_quit(int, wizard_screen& s)
{
	s.title = T("Cancel Installation");
	if (partial_removal_waits(s) == 1) return 0;
	s.next = wizard_quit;
	return 1;
}

std::string partial_removal_text(const std::string& folder)
{
	if (g_removal.folder != folder || g_removal.text.empty()) return std::string();
	return "\n\n" + g_removal.text;
}
