// Opening, making and removing paths beneath a root folder without following
// a link out of it, unless the user made it.
#include "DIzivoz/Files/io_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"

namespace {

const int kMaxLinks = 40;  // as the kernel allows on one lookup

// A name still to walk, and the link whose text it comes from (-1: the path itself).
struct step {
	std::string name;
	int from;
};

std::vector<std::string> components(const std::string& text)
{
	std::vector<std::string> parts;
	size_t start = 0;
	while (start <= text.size()) {
		size_t slash = text.find('/', start);
		if (slash == std::string::npos) slash = text.size();
		if (slash > start) parts.push_back(text.substr(start, slash - start));
		start = slash + 1;
	}
	return parts;
}

void push_components(std::deque<step>& todo, const std::string& text, int from)
{
	const std::vector<std::string> parts = components(text);
	for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_front({*it, from});
}

std::string joined(const std::vector<std::string>& parts)
{
	std::string out;
	for (const std::string& p : parts) {
		if (!out.empty()) out += '/';
		out += p;
	}
	return out;
}

// The names of text with "." dropped and ".." taking the name before it.
std::vector<std::string> by_name(const std::string& text)
{
	std::vector<std::string> out;
	for (const std::string& c : components(text)) {
		if (c == ".") continue;
		if (c != "..") out.push_back(c);
		else if (!out.empty()) out.pop_back();
	}
	return out;
}

}  // namespace

int link_identity(int dir_fd, const char* name, int flags, link_seen& out, mode_t* mode)
{
	struct statx sx;
	if (statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
		return errno;
	if (mode) *mode = sx.stx_mode;
	out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	out.ino = sx.stx_ino;
	out.ctime = {(time_t)sx.stx_ctime.tv_sec, (long)sx.stx_ctime.tv_nsec};
	out.btime = {0, 0};
	if (sx.stx_mask & STATX_BTIME) out.btime = {(time_t)sx.stx_btime.tv_sec, (long)sx.stx_btime.tv_nsec};
	return 0;
}

bool link_text_descends(const std::string& text)
{
	if (text.empty() || text.size() > link_text_most || text[0] == '/' || text.find('\0') != std::string::npos)
		return false;
	bool named = false;
	for (const std::string& c : components(text)) {
		if (c == "..") return false;
		if (c != ".") named = true;
	}
	return named;
}

namespace {

void close_fd(int& fd)
{
	if (fd >= 0) close(fd);
	fd = -1;
}

int dup_fd(int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Opens the real folders of chain one by one from root_fd, never following a link.
int walk_chain(int root_fd, const std::vector<std::string>& chain, int& out)
{
	int cur = dup_fd(root_fd);
	if (cur < 0) return errno;
	for (const std::string& c : chain) {
		int fd = openat(cur, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		const int e = errno;
		close(cur);
		if (fd < 0) return e;
		cur = fd;
	}
	out = cur;
	return 0;
}

// Where the open folder fd really is, without a trailing '/'; empty when unknown.
std::string real_path_of(int fd)
{
	char proc[64], buf[PATH_MAX];
	snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
	const ssize_t n = readlink(proc, buf, sizeof(buf));
	if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buf)) || buf[0] != '/') return std::string();
	std::string out(buf, static_cast<size_t>(n));
	if (out == "/") out.clear();
	return out;
}

// A folder a walk goes on beneath: the copy's own, or one a link of the
// user's leads to.
struct walk_root {
	int fd = -1;
	std::string path;               // as reached, ends in '/'
	std::string real;               // resolved, ends in '/'; empty until asked for
	std::vector<std::string> base;  // its place below the copy
};

// The remainder of the absolute path text below the root, or false when the
// text leads elsewhere. Compared with the root as written and as resolved.
bool below_root(const std::string& text, walk_root& root, std::string& rest)
{
	if (root.real.empty()) {
		char real[PATH_MAX];
		if (realpath(root.path.c_str(), real)) root.real = std::string(real) == "/" ? "/" : std::string(real) + "/";
	}
	for (const std::string* r : {&root.path, &root.real}) {
		if (r->empty()) continue;
		const std::string bare = r->substr(0, r->size() - 1);
		if (text == bare || text == *r) {
			rest.clear();
			return true;
		}
		if (text.compare(0, r->size(), *r) == 0) {
			rest = text.substr(r->size());
			return true;
		}
	}
	return false;
}

// Where a link of the user's leads: the folder it names, taken by name from
// the folder it stands in (open at cur, the link's place at). When that
// folder lies beneath a folder the walk is beneath already, the walk goes on
// there by the same rules; elsewhere it is the user's, added to roots, and
// the rest of the path is walked beneath it. k and rest: the root to go on
// beneath and what is left of the text below it. 0, or why not
// (err_link_away when the folder it names is not there, a disk away).
int follow_users_link(int cur, const link_seen& link, const std::vector<std::string>& at, const link_judge* judge,
                      std::vector<walk_root>& roots, size_t& k, std::string& rest)
{
	const std::string& text = link.text;
	const std::string from_dir = real_path_of(cur);
	if (from_dir.empty() && text[0] != '/') return ENOENT;
	const std::string target = "/" + joined(by_name(text[0] == '/' ? text : from_dir + "/" + text));
	size_t best = roots.size(), best_len = 0;
	for (size_t i = 0; i < roots.size(); ++i) {
		std::string below;
		if (below_root(target, roots[i], below) && (best == roots.size() || roots[i].path.size() > best_len)) {
			best = i;
			best_len = roots[i].path.size();
			rest = below;
		}
	}
	if (best < roots.size()) {
		k = best;
		return 0;
	}
	walk_root w;
	w.fd = open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (w.fd < 0) {
		if (errno != ENOENT) return errno;
		// What lies beyond is left as it is.
		if (judge) judge->away(link.place, text);
		return err_link_away;
	}
	w.path = target == "/" ? target : target + "/";
	w.base = at;
	roots.push_back(w);
	k = roots.size() - 1;
	rest.clear();
	return 0;
}

thread_local const beneath_copy* tl_copy = nullptr;
thread_local int tl_keep = 0;

// The root folder of this thread's last walk, kept open while the thread
// asks for it: the walks of a pass all start at the same copy. Closed when
// the thread ends or forgets it; other walks keep nothing open.
struct kept_root {
	std::string path;
	int fd = -1;
	~kept_root() { close_fd(fd); }
	int get(const std::string& root, bool fresh)
	{
		if (fd >= 0 && !fresh && path == root) return fd;
		close_fd(fd);
		path = root;
		fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		return fd >= 0 ? fd : -errno;
	}
	void forget()
	{
		close_fd(fd);
		path.clear();
	}
};
thread_local kept_root tl_kept;

// Component by component, never following a link the kernel would: the
// walk for every link of a copy that has a judge (each is judged as it is
// met), for links the kernel's own beneath-lookup refuses (absolute ones
// that stay in the copy, and those leading out) and for kernels without it.
// A link leading out is followed only when the judge says the user made it;
// what lies past it is walked on by the same rules, beneath the folder it
// names.
int walk_beneath(const beneath_copy& copy, int root_fd, const std::string& root, const std::string& rel, int& out,
                 std::string* place_out)
{
	out = -1;
	const link_judge* judge = copy.links.get();
	std::deque<step> todo;
	push_components(todo, rel, -1);
	struct seen {
		link_seen seen;
		link_maker maker;
	};
	std::vector<seen> links;
	std::vector<walk_root> roots(1);
	roots[0].fd = dup_fd(root_fd);
	roots[0].path = root;
	size_t r = 0;
	std::vector<std::string> chain;  // real folders walked so far, below roots[r]
	int cur = roots[0].fd >= 0 ? dup_fd(roots[0].fd) : -1;
	int err = cur < 0 ? errno : 0;
	// A climb out of the root: the link behind it is told of when its maker is unknown.
	auto leads_out = [&](int from) {
		if (from < 0 || links[from].maker != link_maker::unknown) return err_archive_escape;
		if (judge) judge->not_followed(links[from].seen.place, links[from].seen.text);
		return err_link_unknown;
	};
	auto restart_at = [&](size_t k, const std::string& rest, int from) {
		r = k;
		chain.clear();
		close_fd(cur);
		cur = dup_fd(roots[k].fd);
		if (cur < 0) err = errno;
		push_components(todo, rest, from);
	};
	while (!err && !todo.empty()) {
		const step s = todo.front();
		todo.pop_front();
		if (s.name == ".") continue;
		if (s.name == "..") {
			if (chain.empty()) {
				err = leads_out(s.from);
				break;
			}
			chain.pop_back();
			close_fd(cur);
			err = walk_chain(roots[r].fd, chain, cur);
			continue;
		}
		int fd = openat(cur, s.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
		link_seen link;
		mode_t mode = 0;
		if (fd < 0 || (err = link_identity(fd, "", AT_EMPTY_PATH, link, &mode)) != 0) {
			if (fd < 0) err = errno;
			else close(fd);
			break;
		}
		if (S_ISDIR(mode)) {
			chain.push_back(s.name);
			close_fd(cur);
			cur = fd;
			continue;
		}
		if (!S_ISLNK(mode)) {
			close(fd);
			err = ENOTDIR;
			break;
		}
		char buf[PATH_MAX];
		const ssize_t n = readlinkat(fd, "", buf, sizeof(buf));
		close(fd);
		if (n < 0 || n >= static_cast<ssize_t>(sizeof(buf))) {
			err = n < 0 ? errno : ENAMETOOLONG;
			break;
		}
		if (static_cast<int>(links.size()) >= kMaxLinks) {
			err = ELOOP;
			break;
		}
		const std::string text(buf, static_cast<size_t>(n));
		if (text.empty()) {
			err = ENOENT;
			break;
		}
		std::vector<std::string> at = roots[r].base;
		at.insert(at.end(), chain.begin(), chain.end());
		at.push_back(s.name);
		link.place = joined(at);
		link.text = text;
		const link_maker maker = judge ? judge->maker(link) : link_maker::program;
		const int from = static_cast<int>(links.size());
		links.push_back({link, maker});
		if (maker == link_maker::appeared) {
			// Put there while the run was under way: nothing is known of it.
			err = err_link_appeared;
			break;
		}
		if (maker == link_maker::user) {
			size_t k = 0;
			std::string rest;
			err = follow_users_link(cur, link, at, judge, roots, k, rest);
			if (err) break;
			restart_at(k, rest, from);
			continue;
		}
		if (text[0] == '/') {
			// An absolute link is followed only when it names a place beneath the root.
			std::string rest;
			if (!below_root(text, roots[r], rest)) {
				err = leads_out(from);
				break;
			}
			restart_at(r, rest, from);
		} else {
			push_components(todo, text, from);
		}
	}
	if (!err && place_out) {
		std::vector<std::string> at = roots[r].base;
		at.insert(at.end(), chain.begin(), chain.end());
		*place_out = joined(at);
	}
	for (walk_root& w : roots) close_fd(w.fd);
	if (err) {
		close_fd(cur);
		return err;
	}
	out = cur;
	return 0;
}

// Opens the folder named by rel (components below root) beneath the copy;
// place, when given, receives where it is below the copy.
int open_beneath(const beneath_copy& copy, const std::string& root, const std::string& rel, int& out,
                 std::string* place)
{
	out = -1;
	if (rel.empty()) {
		// The root itself: never a kept descriptor of a folder since removed.
		out = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
		if (out >= 0 && place) place->clear();
		return out >= 0 ? 0 : errno;
	}
	const bool keep = tl_keep > 0;
	for (int fresh = 0; fresh < 2; ++fresh) {
		const int root_fd = tl_kept.get(root, fresh || !keep);
		if (root_fd < 0) return -root_fd;
		struct forget {
			bool on;
			~forget()
			{
				if (on) tl_kept.forget();
			}
		} after{!keep};
		struct open_how how = {};
		how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
		// A copy's every link is judged as it is met, and a place is known by
		// name only when no link was followed on the way: links are then the
		// walk's, never the kernel's.
		const bool no_links = copy.links || place;
		how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (no_links ? RESOLVE_NO_SYMLINKS : 0);
		const int fd = static_cast<int>(syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof(how)));
		if (fd >= 0) {
			out = fd;
			const std::vector<std::string> names = by_name(rel);
			if (place) *place = joined(names);
			return 0;
		}
		int err = errno;
		if (err == EXDEV || err == ELOOP || err == ENOSYS || err == EAGAIN || err == EPERM || err == EINVAL ||
		    err == E2BIG)
			err = walk_beneath(copy, root_fd, root, rel, out, place);
		// A kept root may be a folder since removed or replaced: once more from a fresh one.
		if (err == 0 || err == err_archive_escape || err == err_link_unknown || err == err_link_appeared ||
		    err == err_link_away || fresh || !keep)
			return err;
	}
	return ENOENT;
}

std::string root_of(const beneath_copy& copy)
{
	std::string root = copy.root;
	set_path_to_full(root);
	if (root.empty() || root.back() != '/') root += '/';
	return root;
}

// Splits path below root into the folder part and the last component.
int split_below(const beneath_copy& copy, const std::string& path_in, std::string& root, std::string& folder,
                std::string& leaf)
{
	root = root_of(copy);
	std::string path = path_in;
	set_path_to_full(path);
	if (!path.empty() && path.back() == '/') path.pop_back();
	if (path.size() <= root.size() || path.compare(0, root.size(), root) != 0) return err_archive_escape;
	const std::string rel = path.substr(root.size());
	const size_t slash = rel.rfind('/');
	folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
	leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
	if (leaf.empty() || leaf == "." || leaf == "..") return err_archive_escape;
	return 0;
}

// A name the judge keeps for itself, in the copy's own folder (whatever
// links led there).
bool reserved_at(const beneath_copy& copy, const std::string& root, int dir_fd, const std::string& name)
{
	if (!copy.links || !copy.links->reserved(name)) return false;
	struct stat here, top;
	if (fstat(dir_fd, &here) != 0 || stat(root.c_str(), &top) != 0) return true;
	return here.st_dev == top.st_dev && here.st_ino == top.st_ino;
}

}  // namespace

int beneath_open_parent(const beneath_copy& copy, const std::string& path, int& dir_fd, std::string* leaf_out,
                        std::string* place)
{
	dir_fd = -1;
	std::string root, folder, leaf;
	if (int err = split_below(copy, path, root, folder, leaf)) return err;
	std::string folder_place;
	if (int err = open_beneath(copy, root, folder, dir_fd, place ? &folder_place : nullptr)) return err;
	if (reserved_at(copy, root, dir_fd, leaf)) {
		close_fd(dir_fd);
		return err_archive_escape;
	}
	if (leaf_out) *leaf_out = leaf;
	if (place) *place = folder_place.empty() ? leaf : folder_place + "/" + leaf;
	return 0;
}

int beneath_open_folder(const beneath_copy& copy, const std::string& path_in, int& dir_fd)
{
	dir_fd = -1;
	const std::string root = root_of(copy);
	std::string path = path_in;
	set_path_to_full(path);
	if (path.empty() || path.back() != '/') path += '/';
	if (path.compare(0, root.size(), root) != 0) return err_archive_escape;
	std::string rel = path.substr(root.size());
	if (!rel.empty()) rel.pop_back();
	return open_beneath(copy, root, rel, dir_fd, nullptr);
}

int beneath_unlink(const beneath_copy& copy, const std::string& path)
{
	std::string leaf;
	int dir = -1;
	int err = beneath_open_parent(copy, path, dir, &leaf);
	const bool folder = !path.empty() && path.back() == '/';
	if (!err && unlinkat(dir, leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0) err = errno;
	close_fd(dir);
	return err;
}

int beneath_mkdir(const beneath_copy& copy, const std::string& path, mode_t mode)
{
	std::string leaf;
	int dir = -1;
	int err = beneath_open_parent(copy, path, dir, &leaf);
	if (!err && mkdirat(dir, leaf.c_str(), mode) != 0) err = errno;
	close_fd(dir);
	return err;
}

int beneath_rename(const beneath_copy& copy, const std::string& folder, const std::string& from, const std::string& to,
                   bool keep_links)
{
	if (to.empty() || to.find('/') != std::string::npos) return EINVAL;
	std::string leaf;
	int dir = -1;
	int err = beneath_open_parent(copy, folder + from, dir, &leaf);
	struct stat st;
	if (!err && reserved_at(copy, root_of(copy), dir, to)) err = err_archive_escape;
	if (!err && keep_links && fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
		err = EPERM;
	if (!err && renameat(dir, leaf.c_str(), dir, to.c_str()) != 0) err = errno;
	close_fd(dir);
	return err;
}

beneath_root_scope::beneath_root_scope(const beneath_copy& copy) : saved_(tl_copy), copy_(copy)
{
	tl_copy = &copy_;
	++tl_keep;
}

beneath_root_scope::~beneath_root_scope()
{
	tl_copy = saved_;
	--tl_keep;
}

const beneath_copy* beneath_copy_now() { return tl_copy; }

const std::string* beneath_root() { return tl_copy ? &tl_copy->root : nullptr; }

beneath_keep_root::beneath_keep_root() { ++tl_keep; }

beneath_keep_root::~beneath_keep_root() { --tl_keep; }

void beneath_forget_root() { tl_kept.forget(); }
