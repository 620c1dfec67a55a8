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
// walk for links the kernel's own beneath-lookup refuses (absolute ones that
// stay in the copy, and those leading out) and for kernels without it. A
// link leading out is followed only when the judge says the user made it;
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
		std::string place, text;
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
		if (judge) judge->not_followed(links[from].place, links[from].text);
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
		struct stat st;
		if (fd < 0 || fstat(fd, &st) != 0) {
			err = errno;
			if (fd >= 0) close(fd);
			break;
		}
		if (S_ISDIR(st.st_mode)) {
			chain.push_back(s.name);
			close_fd(cur);
			cur = fd;
			continue;
		}
		if (!S_ISLNK(st.st_mode)) {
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
		const std::string place = joined(at);
		const link_maker maker = judge ? judge->maker(place) : link_maker::program;
		const int from = static_cast<int>(links.size());
		links.push_back({place, text, maker});
		if (maker == link_maker::user) {
			// The user's own link: where it leads, taken by name from the
			// folder it stands in. Beneath a folder this walk is beneath, the
			// walk goes on there by the same rules; elsewhere that folder is
			// the user's, and the rest of the path is walked beneath it.
			const std::string from_dir = real_path_of(cur);
			if (from_dir.empty() && text[0] != '/') {
				err = ENOENT;
				break;
			}
			const std::string target = "/" + joined(by_name(text[0] == '/' ? text : from_dir + "/" + text));
			size_t best = roots.size(), best_len = 0;
			std::string best_rest;
			for (size_t k = 0; k < roots.size(); ++k) {
				std::string rest;
				if (below_root(target, roots[k], rest) && (best == roots.size() || roots[k].path.size() > best_len)) {
					best = k;
					best_len = roots[k].path.size();
					best_rest = rest;
				}
			}
			if (best < roots.size()) {
				restart_at(best, best_rest, from);
				continue;
			}
			walk_root w;
			w.fd = open(target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
			if (w.fd < 0) {
				err = errno;
				break;
			}
			w.path = target == "/" ? target : target + "/";
			w.base = at;
			roots.push_back(w);
			restart_at(roots.size() - 1, std::string(), from);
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
		// A place is known by name only when no link was followed on the way.
		how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (place ? RESOLVE_NO_SYMLINKS : 0);
		const int fd = static_cast<int>(syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof(how)));
		if (fd >= 0) {
			out = fd;
			if (place) *place = joined(by_name(rel));
			return 0;
		}
		int err = errno;
		if (err == EXDEV || err == ELOOP || err == ENOSYS || err == EAGAIN || err == EPERM || err == EINVAL ||
		    err == E2BIG)
			err = walk_beneath(copy, root_fd, root, rel, out, place);
		// A kept root may be a folder since removed or replaced: once more from a fresh one.
		if (err == 0 || err == err_archive_escape || err == err_link_unknown || fresh || !keep) return err;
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

namespace {

// The names in the folder open at fd, in name order ignoring case.
int names_in(int fd, std::vector<std::string>& names)
{
	const int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (dup_fd < 0) return errno;
	DIR* d = fdopendir(dup_fd);
	if (!d) {
		const int e = errno;
		close(dup_fd);
		return e;
	}
	errno = 0;
	while (struct dirent* e = readdir(d)) {
		const std::string n = e->d_name;
		if (n != "." && n != "..") names.push_back(n);
		errno = 0;
	}
	const int err = errno;
	closedir(d);
	std::sort(names.begin(), names.end(),
	          [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
	return err;
}

// What the walk knows of an entry: its type, identity and mount.
struct entry_id {
	mode_t mode = 0;
	dev_t dev = 0;
	ino_t ino = 0;
	unsigned long long mnt = 0;
};

// An entry of the folder open at dir_fd, never followed. Its mount is the
// kernel's mount id (statx, else name_to_handle_at), so that a bind mount of
// the same file system is told from the folder's own; only where neither
// gives one does the device stand in for it, marked so that it never equals
// a mount id.
int look_at_following(int dir_fd, const char* name, int flags, entry_id& out)
{
	struct statx sx;
	flags |= AT_NO_AUTOMOUNT;
	if (statx(dir_fd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) return errno;
	out.mode = sx.stx_mode;
	out.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
	out.ino = sx.stx_ino;
	if (sx.stx_mask & STATX_MNT_ID) {
		out.mnt = sx.stx_mnt_id;
		return 0;
	}
	union {
		struct file_handle fh;
		char room[sizeof(struct file_handle) + MAX_HANDLE_SZ];
	} h;
	h.fh.handle_bytes = MAX_HANDLE_SZ;
	int mount_id = -1;
	if (name_to_handle_at(dir_fd, name, &h.fh, &mount_id, flags & AT_EMPTY_PATH) == 0 && mount_id >= 0)
		out.mnt = static_cast<unsigned long long>(mount_id);
	else
		out.mnt = (1ULL << 63) | static_cast<unsigned long long>(out.dev);
	return 0;
}
int look_at(int dir_fd, const char* name, int flags, entry_id& out)
{
	return look_at_following(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, out);
}

struct delete_walk {
	const beneath_delete_how& how;
	const std::string& folder;
	unsigned long long mnt;  // the folder's own mount
	bool kept_any = false;

	int fail(const std::string& rel, int err)
	{
		if (how.failed_at) *how.failed_at = rel;
		return err;
	}
	void keep(const std::string& rel)
	{
		kept_any = true;
		if (how.kept) how.kept(rel, how.ctx);
	}
};

// Empties the folder open at fd (rel: its path below the walk's folder, empty
// or ending in '/'), never leaving it through a link or into another mount.
int delete_contents(int fd, const std::string& rel_dir, delete_walk& w)
{
	const beneath_delete_how& how = w.how;
	const bool top = rel_dir.empty();
	std::vector<std::string> names, late;
	if (int err = names_in(fd, names)) return w.fail(rel_dir, err);
	for (const std::string& n : names) {
		if (how.keep_hidden && n[0] == '.') continue;
		if (top && !how.last.empty() && n == how.last) continue;
		entry_id e;
		if (int err = look_at(fd, n.c_str(), 0, e)) {
			if (err == ENOENT) continue;  // gone meanwhile
			return w.fail(rel_dir + n, err);
		}
		const bool folder = S_ISDIR(e.mode);
		const std::string rel = rel_dir + n + (folder ? "/" : "");
		if (e.mnt != w.mnt) {
			// A mount inside the copy is not the copy's.
			if (!how.pick) return w.fail(rel, EXDEV);
			w.keep(rel);
			continue;
		}
		const beneath_pick p = how.pick ? how.pick(rel, how.ctx) : beneath_pick::remove;
		if (p == beneath_pick::keep) {
			w.keep(rel);
			continue;
		}
		if (!folder) {
			if (p == beneath_pick::remove_late && top) late.push_back(n);
			else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) return w.fail(rel, errno);
			continue;
		}
		const int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (sub < 0 && errno == ENOENT) continue;
		if (sub < 0) return w.fail(rel, errno);
		entry_id now;
		int err = look_at(sub, "", AT_EMPTY_PATH, now);
		// Swapped since it was looked at: not walked.
		if (!err && (now.dev != e.dev || now.ino != e.ino || now.mnt != e.mnt)) err = EAGAIN;
		if (err) {
			close(sub);
			return w.fail(rel, err);
		}
		err = delete_contents(sub, rel, w);
		close(sub);
		if (err) return err;
		if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) {
			// It holds what stays.
			if (how.pick && (errno == ENOTEMPTY || errno == EEXIST)) continue;
			return w.fail(rel, errno);
		}
	}
	for (const std::string& n : late)
		if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) return w.fail(n, errno);
	if (top && !how.last.empty()) {
		if (how.before_last) how.before_last(w.kept_any, how.ctx);
		if (unlinkat(fd, how.last.c_str(), 0) != 0 && errno != ENOENT) return w.fail(how.last, errno);
		crash_point("delete-last-gone", w.folder);
	}
	return 0;
}

}  // namespace

int path_mount_id(const std::string& path, unsigned long long* mnt)
{
	entry_id e;
	if (int err = look_at_following(AT_FDCWD, path.c_str(), 0, e)) return err;
	*mnt = e.mnt;
	return 0;
}

int beneath_delete_folder(const std::string& folder, const beneath_delete_how& how)
{
	std::string path = folder;
	set_path_to_full(path);
	while (path.size() > 1 && path.back() == '/') path.pop_back();
	const size_t cut = path.rfind('/');
	if (path.empty() || cut == std::string::npos) return ENOENT;
	const std::string parent = cut == 0 ? "/" : path.substr(0, cut), leaf = path.substr(cut + 1);
	if (leaf.empty() || leaf == "." || leaf == "..") return EINVAL;
	int parent_fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (parent_fd < 0) return errno;
	int err = 0;
	const int fd = openat(parent_fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	entry_id top;
	delete_walk w{how, folder, 0};
	if (fd < 0)
		err = errno == ELOOP ? ENOTDIR : errno;  // a link at the top
	else
		err = look_at(fd, "", AT_EMPTY_PATH, top);
	if (!err && how.proven && !how.proven(fd, how.ctx)) err = EPERM;
	if (!err) {
		w.mnt = top.mnt;
		err = delete_contents(fd, std::string(), w);
	}
	if (!err) {
		// Still the folder that was emptied: then it goes, unless it holds what stays.
		struct stat now;
		if (fstatat(parent_fd, leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
			err = errno;
		else if (now.st_dev != top.dev || now.st_ino != top.ino)
			err = EAGAIN;
		else if (!(how.pick && w.kept_any) && unlinkat(parent_fd, leaf.c_str(), AT_REMOVEDIR) != 0)
			err = errno;
	}
	if (fd >= 0) close(fd);
	close(parent_fd);
	return err;
}
