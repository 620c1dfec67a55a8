// The two list files in the preferences folder that the registry and the
// unfinished-copy proof share: their lock, their reading and their rewriting.
#include "Installer-f/wizard_lists.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "DIzivoz/Files/io_beneath.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenC/hl_alert.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/UTL/UTL_log.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/wizard_faults.h"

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
// Far above any real list (a line is a folder's path), far below what
// would slow a frame or fill the memory.
const size_t list_limit = 1 << 20;
// Held by the run that edits a list; it stays in the preferences folder.
const char* const lock_name = "ventora_lists.lock";
// How long a run waits for another's edit of a list (each takes
// milliseconds) before its page says that another run holds the lists: no
// longer than a frame's own work, so the window never stands still.
const int lock_wait_ms = 20;
}  // namespace

namespace {
std::recursive_mutex g_lock_mu;
int g_lock_depth = 0;
int g_lock_fd = -1;
int g_lock_err = 0;
int (*g_lock_call)(int fd, int operation) = ::flock;

// Where the lock file cannot be locked for want of a lock service (a home on
// a network file system whose lock manager cannot be reached), a file made
// only where none is holds the lists instead. It names the run that holds
// it, so that a run that is gone does not hold them for ever.
const char* const holder_name = "ventora_lists.holder";
// A holder on another computer cannot be asked whether it still runs: its
// hold, which lasts one edit of the lists, is taken over once its file is
// this old (seconds).
const long foreign_hold_seconds = 60;
// A holder file that names no run (made, then killed before it was written).
const long unnamed_hold_seconds = 10;
bool g_holding_file = false;  // this run made the holder file
std::string g_holder_text;    // what it wrote there
bool g_told_no_service = false;

bool no_lock_service(int err) { return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

std::string first_line_of(const char* path)
{
	std::string text;
	if (read_file_whole(path, text, 4096) != 0) return std::string();
	return text.substr(0, text.find('\n'));
}

// The clock ticks from boot to the start of the process, which tell a
// process from a later one under the same number; 0 when not known.
unsigned long long process_start(long pid)
{
	std::string stat;
	if (read_file_whole("/proc/" + std::to_string(pid) + "/stat", stat, 4096) != 0) return 0;
	// The name in parentheses may hold blanks: the fields are counted after it.
	size_t at = stat.rfind(')');
	if (at == std::string::npos) return 0;
	for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
	return at == std::string::npos ? 0 : std::strtoull(stat.c_str() + at + 1, nullptr, 10);
}

std::string host_name()
{
	char name[256] = {};
	if (gethostname(name, sizeof name - 1) != 0) return std::string();
	return name;
}

std::string holder_text()
{
	const long pid = (long)getpid();
	return "host " + host_name() + "\nboot " + first_line_of("/proc/sys/kernel/random/boot_id") + "\npid " +
	       std::to_string(pid) + "\nstart " + std::to_string(process_start(pid)) + "\n";
}

// True when the run a holder file names is gone: on this computer, its
// process has ended (or its number is another process's, or the computer
// was started again since); on another, or unnamed, once the file is old.
bool holder_gone(const std::string& text, long age_seconds)
{
	std::map<std::string, std::string> field;
	for (size_t at = 0; at < text.size();) {
		size_t end = text.find('\n', at);
		if (end == std::string::npos) end = text.size();
		const std::string line = text.substr(at, end - at);
		const size_t blank = line.find(' ');
		if (blank != std::string::npos) field[line.substr(0, blank)] = line.substr(blank + 1);
		at = end + 1;
	}
	const long pid = std::atol(field["pid"].c_str());
	if (pid <= 0 || field["host"].empty()) return age_seconds > unnamed_hold_seconds;
	if (field["host"] != host_name()) return age_seconds > foreign_hold_seconds;
	const std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
	if (!boot.empty() && !field["boot"].empty() && field["boot"] != boot) return true;
	if (pid == (long)getpid()) return !g_holding_file;
	if (kill((pid_t)pid, 0) != 0 && errno == ESRCH) return true;
	const unsigned long long start = std::strtoull(field["start"].c_str(), nullptr, 10), now = process_start(pid);
	return start != 0 && now != 0 && start != now;
}

// The holder file as it is now: false when there is none.
bool read_holder(const std::string& path, std::string& text, struct stat& st, int& err)
{
	err = 0;
	const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0) {
		err = errno;
		return false;
	}
	text.clear();
	char buf[1024];
	ssize_t n = 0;
	if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
		while (text.size() < 4096 && (n = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
	else
		err = EINVAL;
	close(fd);
	return err == 0;
}

long age_of(const struct stat& st)
{
	const long age = (long)(time(nullptr) - st.st_mtime);
	return age > 0 ? age : 0;
}

// Takes away the holder file read as `seen` (st) whose run is gone: moved
// aside, and removed only when it is that very file; a new holder's file,
// made meanwhile, is put back.
bool take_over_holder(const std::string& path, const struct stat& st, const std::string& seen)
{
	const std::string aside = path + ".gone-" + std::to_string((long)getpid());
	if (rename(path.c_str(), aside.c_str()) != 0) return false;
	struct stat now;
	const bool same = lstat(aside.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
	if (!same && link(aside.c_str(), path.c_str()) != 0)
		xer << "WARNING: could not put back the lock of the lists " << path << ": " << std::strerror(errno) << "\n";
	unlink(aside.c_str());
	if (same) xer << "Took over the lock of the lists from a run that is gone: " << seen.substr(0, seen.find("\npid"))
	              << "\n";
	return same;
}

// True when a run that is not gone holds the holder file.
bool holder_busy()
{
	const std::string p = registry_folder();
	if (p.empty()) return false;
	std::string text;
	struct stat st;
	int err = 0;
	// One that cannot be read is no run's of this installer.
	if (!read_holder(p + holder_name, text, st, err)) return false;
	return !(g_holding_file && text == g_holder_text) && !holder_gone(text, age_of(st));
}

// Holds the lists by the holder file, waited for a few milliseconds; 0 or
// EWOULDBLOCK. Where no such file can be made, the lists are edited without
// a lock, and the log says so.
int take_holder_file(int lock_err)
{
	const std::string path = registry_folder() + holder_name;
	if (!g_told_no_service) {
		g_told_no_service = true;
		xer << "WARNING: the lock of the lists in " << registry_folder() << " cannot be had there ("
		    << std::strerror(lock_err) << "): the lists are held by " << path << " instead.\n";
	}
	const std::string mine = holder_text();
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
	for (;;) {
		const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd >= 0) {
			if (write(fd, mine.data(), mine.size()) != (ssize_t)mine.size())
				xer << "WARNING: could not name this run in " << path << ": " << std::strerror(errno) << "\n";
			close(fd);
			g_holding_file = true;
			g_holder_text = mine;
			return 0;
		}
		int err = errno;
		std::string seen;
		struct stat st;
		if (err == EEXIST && !read_holder(path, seen, st, err) && err == ENOENT) continue;  // let go meanwhile
		if (err != 0 && err != EEXIST) {
			xer << "WARNING: editing the lists in " << registry_folder() << " without a lock: " << path << ": "
			    << std::strerror(err) << "\n";
			return 0;
		}
		if (holder_gone(seen, age_of(st)) && take_over_holder(path, st, seen)) continue;
		if (std::chrono::steady_clock::now() >= until) {
			xer << "Another run of the installer holds the lock of the lists in " << registry_folder() << "\n";
			return EWOULDBLOCK;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}

void let_go_holder_file()
{
	if (!g_holding_file) return;
	g_holding_file = false;
	const std::string path = registry_folder() + holder_name;
	std::string text;
	struct stat st;
	int err = 0;
	// Only while it is still this run's (all or part of what it wrote there).
	if (read_holder(path, text, st, err) && g_holder_text.compare(0, text.size(), text) == 0) unlink(path.c_str());
}

int open_lock_file()
{
	const std::string p = registry_folder();
	if (p.empty()) {
		errno = ENOENT;
		return -1;
	}
	return open((p + lock_name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// The lock file's lock, waited for a few milliseconds; 0 or an errno
// (EWOULDBLOCK: another run holds it).
int take_lock_file()
{
	g_lock_fd = open_lock_file();
	if (g_lock_fd < 0) {
		const int err = errno;
		xer << "WARNING: could not open the lock of the lists in " << registry_folder() << ": " << std::strerror(err)
		    << "\n";
		return err;
	}
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms);
	for (;;) {
		int err = 0;
		if (g_lock_call(g_lock_fd, LOCK_EX | LOCK_NB) == 0) {
			// A run whose lock service failed holds the lists by the holder file.
			if (!holder_busy()) return 0;
			g_lock_call(g_lock_fd, LOCK_UN);
			err = EWOULDBLOCK;
		} else {
			err = errno;
		}
		if (err == EINTR) continue;
		if (err == EAGAIN) err = EWOULDBLOCK;
		if (no_lock_service(err)) {
			close(g_lock_fd);
			g_lock_fd = -1;
			return take_holder_file(err);
		}
		if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= until) {
			close(g_lock_fd);
			g_lock_fd = -1;
			if (err == EWOULDBLOCK)
				xer << "Another run of the installer holds the lock of the lists in " << registry_folder() << "\n";
			else
				xer << "WARNING: could not lock " << registry_folder() << lock_name << ": " << std::strerror(err) << "\n";
			return err;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
}
}  // namespace

void set_list_lock_call(int (*call)(int fd, int operation)) { g_lock_call = call ? call : ::flock; }

list_lock::list_lock()
{
	g_lock_mu.lock();
	if (g_lock_depth++ == 0) g_lock_err = take_lock_file();
}

list_lock::~list_lock()
{
	if (--g_lock_depth == 0) {
		// Closing the file lets the lock go.
		if (g_lock_fd >= 0) close(g_lock_fd);
		g_lock_fd = -1;
		let_go_holder_file();
	}
	g_lock_mu.unlock();
}

bool list_lock::held() const { return g_lock_err == 0; }
bool list_lock::busy() const { return g_lock_err == EWOULDBLOCK; }
int list_lock::error() const { return g_lock_err; }

bool list_lock_free()
{
	{
		std::lock_guard<std::recursive_mutex> hold(g_lock_mu);
		if (g_lock_depth > 0) return g_lock_err == 0;
	}
	const int fd = open_lock_file();
	if (fd < 0) return true;  // a lock that cannot be had is said by the page that takes it
	bool free;
	if (g_lock_call(fd, LOCK_EX | LOCK_NB) == 0)
		free = !holder_busy();
	else
		free = no_lock_service(errno) ? !holder_busy() : errno != EWOULDBLOCK && errno != EAGAIN;
	close(fd);
	return free;
}

std::string lists_busy_text()
{
	return UTL_translate_string("Another run of the installer is using my list of Ventora 9 copies.  I will go on as "
	                            "soon as it is done.\n\nYou can wait, or quit and try again later.");
}

namespace {
bool g_told_write_failure = false;

// Logged each time, said once a run: every later write would meet the same.
void write_failed(const std::string& path, int err, bool adding)
{
	if (adding) xer << "WARNING: could not append registration file: " << path << "\n";
	else xer << "WARNING: could not rewrite registration file: " << path << "\n";
	xer << "(" << std::strerror(err) << ")\n" << std::flush;
	if (g_told_write_failure) return;
	g_told_write_failure = true;
	__MACIBM_alert(0, UTL_translate_string("I could not save my list of Ventora 9 copies in your preferences folder."),
	               UTL_translate_string("Error: ") + reason_text(err), path,
	               UTL_translate_string("This copy may not be found, or offered for finishing, later.  Make sure the "
	                                    "disk is not full and that you can write to that folder."),
	               alert_warning, wizard_src, 160);
}

// A folder that holds something (a mount point left empty holds nothing).
bool holds_anything(const std::string& folder)
{
	DIR* d = opendir(folder.c_str());
	if (!d) return true;  // unreadable: not known to be empty
	bool any = false;
	while (struct dirent* e = readdir(d))
		if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
			any = true;
			break;
		}
	closedir(d);
	return any;
}
}  // namespace

bool list_folder_gone(const std::string& entry)
{
	if (entry.size() < 2 || entry[0] != '/') return false;
	std::string p = entry;
	while (p.size() > 1 && p.back() == '/') p.pop_back();
	struct stat st;
	if (lstat(p.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return false;
	const size_t cut = p.rfind('/');
	if (cut == 0) return false;  // a folder at the root: the root is a mount of its own
	const std::string parent = p.substr(0, cut);
	// A missing parent is a disk that is away as a whole.
	if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
	// An unplugged disk leaves its mount point empty (as /media and /mnt do).
	if (!holds_anything(parent)) return false;
	// A mount point holds another disk meanwhile, or the copy's own disk
	// mounted without the copy: not known to be the place it was on.
	const size_t up = parent.rfind('/');
	const std::string grand = up == 0 ? std::string("/") : parent.substr(0, up);
	unsigned long long here = 0, above = 0;
	if (path_mount_id(parent, &here) != 0 || path_mount_id(grand, &above) != 0) return false;
	return here == above;
}

namespace {
// The lists as last read, by path, with what the file was then: a page asks
// every frame, and the file is read again only when it changed.
struct list_seen {
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = -1;
	struct timespec mtime = {}, ctime = {};
	std::vector<list_line> lines;
};
std::mutex g_seen_mu;
std::map<std::string, list_seen> g_seen;

bool same_file(const list_seen& a, const struct stat& st)
{
	return a.dev == st.st_dev && a.ino == st.st_ino && a.size == st.st_size && a.mtime.tv_sec == st.st_mtim.tv_sec &&
	       a.mtime.tv_nsec == st.st_mtim.tv_nsec && a.ctime.tv_sec == st.st_ctim.tv_sec &&
	       a.ctime.tv_nsec == st.st_ctim.tv_nsec;
}

void forget_seen(const std::string& path)
{
	std::lock_guard<std::mutex> hold(g_seen_mu);
	g_seen.erase(path);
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

int rewrite_list_quietly(const char* name, const std::string& folder, const std::string& add, bool once)
{
	const std::string p = registry_folder();
	if (p.empty()) {
		xer << "WARNING: registration of this skyframe folder failed!\n";
		return ENOENT;
	}
	const std::string path = p + name;
	// Its line would be cut at the line end, and name another folder.
	if (!add.empty() && holds_control_char(folder)) {
		xer << "WARNING: not listing " << controls_shown(folder) << " in " << path
		    << ": its path holds a control character.\n";
		return list_refused_line;
	}
	list_lock lock;
	if (!lock.held()) return lock.error();
	remove_stale_whole_temps(path);
	std::string all;
	// Never written over unread: its other lines would be lost.
	if (int err = read_file_whole(path, all, list_limit)) return err;
	// In the unfinished list, lines that prove nothing any more go too.
	const bool drop_gone = std::strcmp(name, unfinished_name) == 0;
	std::string text;
	bool found = false, dropped = false;
	for (const list_line& l : split_lines(all)) {
		if (l.entry == folder) {
			found = true;
			if (once) return 0;
			continue;
		}
		if (drop_gone && (list_folder_gone(l.entry) || unfinished_line_settled(l))) {
			dropped = true;
			continue;
		}
		text += l.raw;
	}
	if (!found && !dropped && add.empty()) return 0;
	if (!add.empty()) {
		if (!text.empty() && text.back() != '\n') text += '\n';
		text += add;
	}
	const int err = write_file_whole(path, text);
	forget_seen(path);
	return err;
}

bool rewrite_list(const char* name, const std::string& folder, const std::string& add, bool once)
{
	const int err = rewrite_list_quietly(name, folder, add, once);
	if (err == 0) return true;
	const std::string path = registry_folder() + name;
	// Another run's edit is waited for by the page that asks for this one.
	if (err == EWOULDBLOCK) xer << "Not written now: " << path << "\n";
	else if (err != list_refused_line && !registry_folder().empty()) write_failed(path, err, !add.empty());
	return false;
}

void remove_lines(const char* name, const std::string& folder) { rewrite_list(name, folder, std::string(), false); }

void tidy_unfinished_list()
{
	list_lock hold;
	if (hold.held()) rewrite_list_quietly(unfinished_name, std::string(1, '\n'), std::string(), false);
}

bool read_list(const char* name, std::vector<list_line>& out)
{
	out.clear();
	const std::string p = registry_folder();
	if (p.empty()) return false;
	const std::string path = p + name;
	struct stat st;
	if (stat(path.c_str(), &st) != 0) return errno == ENOENT;
	// Not opened at all when it cannot be a list.
	if (!S_ISREG(st.st_mode) || (uint64_t)st.st_size > list_limit) return false;
	{
		std::lock_guard<std::mutex> hold(g_seen_mu);
		auto seen = g_seen.find(path);
		if (seen != g_seen.end() && same_file(seen->second, st)) {
			out = seen->second.lines;
			return true;
		}
	}
	std::string all;
	if (read_file_whole(path, all, list_limit) != 0) return false;
	out = split_lines(all);
	list_seen now;
	now.dev = st.st_dev;
	now.ino = st.st_ino;
	now.size = st.st_size;
	now.mtime = st.st_mtim;
	now.ctime = st.st_ctim;
	now.lines = out;
	std::lock_guard<std::mutex> hold(g_seen_mu);
	g_seen[path] = now;
	return true;
}

