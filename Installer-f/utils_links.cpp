// The record of the links the installer makes in a copy, and the judge that
// tells the user's links from the installer's by it.
#include "Installer-f/utils_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/UTL/UTL_translate.h"
#include "Installer-f/utils.h"

const char* const copy_reserved_prefix = ".ventora_";
const char* const links_record_name = ".ventora_links";
const char* const links_made_list_name = "ventora_links.txt";

bool copy_reserved_name(const std::string& name)
{
	// A folder that ignores case takes the name in any spelling.
	const size_t n = std::strlen(copy_reserved_prefix);
	return name.size() >= n && strncasecmp(name.c_str(), copy_reserved_prefix, n) == 0;
}

namespace {
const char* const kSource = "Installer-f/utils";
// The record's first line; every other line is a kind, a blank and what it says.
const std::string kHeader = "VENTORA LINK RECORD 1\n";
// The first line of the list of every link made, in the preferences folder.
const std::string kMadeHeader = "VENTORA LINKS MADE 1\n";
// Far above any copy's links: a larger file is no record of ours.
const off_t kMostBytes = 16 << 20;

// ---- lines --------------------------------------------------------------------

// A place or a link's text as a line holds it: '%', blanks and control bytes as %XX.
std::string escaped(const std::string& place)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : place) {
		if (c <= ' ' || c == '%' || c == 0x7f) {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		} else {
			out += (char)c;
		}
	}
	return out;
}

int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

bool unescaped(const std::string& text, std::string& out)
{
	out.clear();
	for (size_t i = 0; i < text.size(); ++i) {
		const unsigned char c = (unsigned char)text[i];
		if (c <= ' ' || c == 0x7f) return false;
		if (c != '%') {
			out += (char)c;
			continue;
		}
		if (i + 2 >= text.size()) return false;
		const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
		if (hi < 0 || lo < 0) return false;
		out += (char)(hi * 16 + lo);
		i += 2;
	}
	return !out.empty();
}

bool read_number(const std::string& text, unsigned long long& out)
{
	if (text.empty() || text.size() > 20) return false;
	out = 0;
	for (char c : text) {
		if (c < '0' || c > '9') return false;
		const unsigned long long next = out * 10 + (unsigned long long)(c - '0');
		if (next / 10 != out) return false;
		out = next;
	}
	return true;
}

// The words of a line, split at single blanks.
std::vector<std::string> words_of(const std::string& line)
{
	std::vector<std::string> out;
	for (size_t at = 0;;) {
		const size_t blank = line.find(' ', at);
		out.push_back(line.substr(at, blank == std::string::npos ? std::string::npos : blank - at));
		if (blank == std::string::npos) return out;
		at = blank + 1;
	}
}

// A link by what stays with it when it is renamed or moved in its file system.
struct link_id {
	unsigned long long dev = 0, ino = 0;
	bool operator<(const link_id& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};
link_id id_of(const link_seen& link) { return {(unsigned long long)link.dev, (unsigned long long)link.ino}; }

// What else tells the link with an identity from a later file given its
// inode: its text, and when it was made where the file system keeps that.
struct link_mark {
	std::string text;
	struct timespec btime = {0, 0};
	bool same(const link_seen& link) const
	{
		const bool kept = (btime.tv_sec || btime.tv_nsec) && (link.btime.tv_sec || link.btime.tv_nsec);
		return text == link.text &&
		       (!kept || (btime.tv_sec == link.btime.tv_sec && btime.tv_nsec == link.btime.tv_nsec));
	}
};
using link_ids = std::map<link_id, link_mark>;
bool has(const link_ids& ids, const link_seen& link)
{
	auto it = ids.find(id_of(link));
	return it != ids.end() && it->second.same(link);
}

std::string time_word(const struct timespec& t)
{
	char buf[48];
	snprintf(buf, sizeof(buf), "%lld.%09ld", (long long)t.tv_sec, (long)t.tv_nsec);
	return buf;
}

bool read_time_word(const std::string& w, struct timespec& t)
{
	const size_t dot = w.find('.');
	unsigned long long sec = 0, nsec = 0;
	if (dot == std::string::npos || w.size() - dot - 1 != 9 || !read_number(w.substr(0, dot), sec) ||
	    !read_number(w.substr(dot + 1), nsec) || sec > (1ull << 62))
		return false;
	t = {(time_t)sec, (long)nsec};
	return true;
}

// "made-link" or "found-link" with the link's identity, text and place.
std::string link_line(const char* kind, const link_seen& link)
{
	return std::string(kind) + " " + std::to_string((unsigned long long)link.dev) + " " +
	       std::to_string((unsigned long long)link.ino) + " " + time_word(link.btime) + " " + escaped(link.text) +
	       " " + escaped(link.place) + "\n";
}

// Reads the words of a link line after its kind; false when not as written.
bool read_link_words(const std::vector<std::string>& w, link_id& id, link_mark& mark, std::string& place)
{
	return w.size() == 6 && read_number(w[1], id.dev) && read_number(w[2], id.ino) && read_time_word(w[3], mark.btime) &&
	       unescaped(w[4], mark.text) && unescaped(w[5], place);
}

std::string folded(const std::string& place)
{
	std::string out = place;
	for (char& c : out)
		if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
	return out;
}

// The place as it was before (or as it stands after) the installer's own
// renames of a plug-in framework's folders ("Versions/Current" to
// "_Current", a framework's "Resources" to "_Resources"): a link made or
// found under the old name is the same link under the new one.
std::string renamed_place(const std::string& place, bool after)
{
	std::string out, prev;
	for (size_t s = 0; s <= place.size();) {
		size_t e = place.find('/', s);
		if (e == std::string::npos) e = place.size();
		std::string c = place.substr(s, e - s);
		const bool framework = prev.size() > 10 && prev.compare(prev.size() - 10, 10, ".framework") == 0;
		if (c == (after ? "Current" : "_Current") && prev == "Versions")
			c = after ? "_Current" : "Current";
		else if (c == (after ? "Resources" : "_Resources") && framework)
			c = after ? "_Resources" : "Resources";
		out += (s == 0 ? "" : "/") + c;
		prev = place.substr(s, e - s);
		s = e + 1;
	}
	return out;
}

std::string before_renames(const std::string& place) { return renamed_place(place, false); }

// ---- the copy's record -----------------------------------------------------------

// What the record says, as read.
struct record {
	enum { missing, damaged, sound } state = missing;
	std::set<std::string> made, found, unread;
	// The same, in lower case: a folder that ignores case takes a place by any spelling.
	std::set<std::string> made_folded, found_folded, unread_folded;
	// Links by identity, with their texts; and the places whose identity is known.
	link_ids made_ids, found_ids;
	std::set<std::string> made_id_places, found_id_places;
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = -1;
	struct timespec mtime = {0, 0};
};

bool same_file(dev_t dev, ino_t ino, off_t size, const struct timespec& mtime, const struct stat& st)
{
	return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec &&
	       mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Reads a small plain file named name in the folder open at dir, never
// through a link; its status into st. 0, ENOENT, or why it is no file of ours.
int read_small(int dir, const char* name, std::string& text, struct stat& st)
{
	const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return errno;
	int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? ENODEV : st.st_size > kMostBytes ? EFBIG : 0;
	if (!err) {
		text.resize((size_t)st.st_size);
		size_t got = 0;
		while (got < text.size()) {
			const ssize_t n = read(fd, &text[got], text.size() - got);
			if (n < 0 && errno == EINTR) continue;
			if (n <= 0) break;
			got += (size_t)n;
		}
		if (got != text.size()) err = EIO;
	}
	close(fd);
	return err;
}

// Reads the record in the folder open at dir. Any line not as written, a
// last line cut short among them, makes it damaged: no link of the copy
// is then told for the user's.
record read_record(int dir)
{
	record r;
	std::string text;
	struct stat st;
	const int err = read_small(dir, links_record_name, text, st);
	if (err) {
		r.state = err == ENOENT ? record::missing : record::damaged;
		return r;
	}
	r.dev = st.st_dev;
	r.ino = st.st_ino;
	r.size = st.st_size;
	r.mtime = st.st_mtim;
	r.state = record::damaged;
	if (text.compare(0, kHeader.size(), kHeader) != 0) return r;
	for (size_t at = kHeader.size(); at < text.size();) {
		const size_t end = text.find('\n', at);
		if (end == std::string::npos) return r;
		const std::vector<std::string> w = words_of(text.substr(at, end - at));
		at = end + 1;
		std::string place;
		link_id id;
		link_mark mark;
		if (w[0] == "made-link" || w[0] == "found-link") {
			if (!read_link_words(w, id, mark, place)) return r;
			const bool made = w[0] == "made-link";
			(made ? r.made_ids : r.found_ids)[id] = mark;
			(made ? r.made_id_places : r.found_id_places).insert(place);
			if (made) r.made.insert(place);
			continue;
		}
		if (w.size() != 2 || !unescaped(w[1], place)) return r;
		if (w[0] == "made") r.made.insert(place);
		else if (w[0] == "found") r.found.insert(place);
		else if (w[0] == "gone") r.found.erase(place);
		else if (w[0] == "unread") r.unread.insert(place);
		else return r;
	}
	for (const std::string& p : r.made) r.made_folded.insert(folded(p));
	for (const std::string& p : r.found) r.found_folded.insert(folded(p));
	for (const std::string& p : r.unread) r.unread_folded.insert(folded(p));
	r.state = record::sound;
	return r;
}

// The folder at rel below the folder open at dir (itself when rel is
// empty), opened for reading through real folders only; -1 and errno when
// a name on the way is missing, a link or no folder.
int open_folder_below(int dir, const std::string& rel)
{
	int cur = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	for (size_t s = 0, e; cur >= 0 && s < rel.size(); s = e + 1) {
		e = rel.find('/', s);
		if (e == std::string::npos) e = rel.size();
		const int next = openat(cur, rel.substr(s, e - s).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		const int err = errno;
		close(cur);
		cur = next;
		errno = err;
	}
	return cur;
}

// The link at name in the folder open at dir, as a walk would see it;
// false when there is none.
bool link_at(int dir, const std::string& name, const std::string& place, link_seen& out)
{
	mode_t mode = 0;
	if (link_identity(dir, name.c_str(), 0, out, &mode) != 0 || !S_ISLNK(mode)) return false;
	char buf[4096];
	const ssize_t n = readlinkat(dir, name.c_str(), buf, sizeof(buf));
	if (n <= 0 || n >= (ssize_t)sizeof(buf)) return false;
	out.place = place;
	out.text.assign(buf, (size_t)n);
	return true;
}

// What the scan that begins a record finds below a folder.
struct scan {
	std::vector<link_seen> links;
	std::vector<std::string> unread;  // folders of another mount, not entered
};

// Every link below the folder open at fd (whose own place is prefix),
// never following one and never entering another mount, told by the mount
// test every deletion uses: a folder on another mount is named unread, and
// links below it are never told for the user's. A folder waiting its turn is
// held by its name, not open, so that no width of tree runs out of
// descriptors. 0, or why some of the tree could not be read: then out is not
// every link, and no record may rest on it.
int links_below(int fd, const std::string& prefix, scan& out)
{
	unsigned long long top = 0;
	if (int err = mount_of(fd, "", AT_EMPTY_PATH, top)) return err;
	auto place_of = [&](const std::string& sub) { return prefix.empty() ? sub : prefix + "/" + sub; };
	std::vector<std::string> todo(1);  // below fd
	while (!todo.empty()) {
		const std::string rel = todo.back();
		todo.pop_back();
		const int dir = open_folder_below(fd, rel);
		if (dir < 0) return errno;
		std::vector<std::string> names;
		std::vector<unsigned char> types;
		int err = names_in(dir, names, &types);
		for (size_t k = 0; !err && k < names.size(); ++k) {
			// Only folders and links matter: a file costs no call.
			if (types[k] != DT_DIR && types[k] != DT_LNK && types[k] != DT_UNKNOWN) continue;
			const std::string sub = rel.empty() ? names[k] : rel + "/" + names[k];
			unsigned long long mnt = 0;
			mode_t mode = 0;
			err = mount_of(dir, names[k].c_str(), 0, mnt, &mode);
			if (err == ENOENT) err = 0;  // gone meanwhile
			if (err) break;
			link_seen link;
			if (S_ISLNK(mode) && link_at(dir, names[k], place_of(sub), link))
				out.links.push_back(link);
			else if (S_ISLNK(mode))
				err = EIO;  // a link that cannot be read cannot be told for anyone's
			else if (S_ISDIR(mode) && mnt != top)
				out.unread.push_back(place_of(sub));
			else if (S_ISDIR(mode))
				todo.push_back(sub);
		}
		close(dir);
		if (err) return err;
	}
	return 0;
}

// The lines that name what a scan found.
std::string found_lines(const scan& s)
{
	std::string lines;
	for (const link_seen& l : s.links) lines += "found " + escaped(l.place) + "\n" + link_line("found-link", l);
	for (const std::string& p : s.unread) lines += "unread " + escaped(p) + "\n";
	return lines;
}

// What stands at place below the folder open at dir, by real folders only:
// 'l' a link, 'd' a folder (opened into *fd), 'x' nothing or a file, '?'
// not to be told (a link or something unreadable on the way).
char what_is_at(int dir, const std::string& place, int* fd)
{
	const size_t slash = place.rfind('/');
	const std::string leaf = slash == std::string::npos ? place : place.substr(slash + 1);
	const int cur = open_folder_below(dir, slash == std::string::npos ? std::string() : place.substr(0, slash));
	if (cur < 0) return errno == ENOENT ? 'x' : '?';
	struct stat st;
	char what = '?';
	if (fstatat(cur, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
		what = errno == ENOENT ? 'x' : '?';
	else if (S_ISLNK(st.st_mode))
		what = 'l';
	else if (!S_ISDIR(st.st_mode))
		what = 'x';
	else if ((*fd = openat(cur, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) >= 0)
		what = 'd';
	close(cur);
	return what;
}

// Appends whole lines to the file name in the folder open at dir and keeps
// them for good; the file must be there, a plain file.
int append_lines_at(int dir, const char* name, const std::string& lines)
{
	const int fd = openat(dir, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) return errno;
	struct stat st;
	int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
	if (!err) err = write_all(fd, lines.data(), lines.size());
	if (!err && fdatasync(fd) != 0) err = errno;
	if (close(fd) != 0 && !err) err = errno;
	return err;
}

int append_lines(int dir, const std::string& lines) { return append_lines_at(dir, links_record_name, lines); }

// Writes a new record naming every link now in the copy as found, whole,
// then keeps it for good.
int begin_record(int dir)
{
	// What a killed beginning left, in this scheme or an earlier one.
	const std::string temp = std::string(links_record_name) + ".";
	std::vector<std::string> names;
	names_in(dir, names);
	for (const std::string& n : names) {
		struct stat st;
		if (n.compare(0, temp.size(), temp) == 0 && fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(st.st_mode))
			unlinkat(dir, n.c_str(), 0);
	}
	// A walk that missed a part would make the links there the user's.
	scan found;
	if (const int err = links_below(dir, std::string(), found)) return err;
	const int err = write_file_whole_at(dir, links_record_name, kHeader + found_lines(found));
	for (const link_seen& l : found.links) xer << "A link in the copy whose maker cannot be told: " << l.place << "\n";
	for (const std::string& p : found.unread)
		xer << "Another disk is mounted in the copy at " << p << ": links there are not told for the user's.\n";
	return err;
}

// The copy's folder, held for the record's changes: one run at a time.
struct copy_lock {
	int fd;
	explicit copy_lock(const std::string& root) : fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
	{
		if (fd >= 0) flock(fd, LOCK_EX);
	}
	~copy_lock()
	{
		if (fd >= 0) close(fd);  // the lock goes with it
	}
};

// Found links that are no longer there are dropped, and those that stood
// in a folder put back in place of such a link are found in turn: a user
// who moves the folder back and links it anew has a link of their own.
int drop_found_gone(int dir, const record& r)
{
	std::string lines;
	for (const std::string& place : r.found) {
		int sub = -1;
		const char what = what_is_at(dir, place, &sub);
		if (what == 'l' || what == '?') continue;
		if (what == 'd') {
			scan below;
			const int err = links_below(sub, place, below);
			close(sub);
			// The place stays found: the links below it are not told for the user's.
			if (err) return err;
			for (const link_seen& l : below.links)
				if (!r.found.count(l.place)) lines += "found " + escaped(l.place) + "\n" + link_line("found-link", l);
			for (const std::string& p : below.unread) lines += "unread " + escaped(p) + "\n";
		}
		lines += "gone " + escaped(place) + "\n";
	}
	return lines.empty() ? 0 : append_lines(dir, lines);
}

// The link at place below the folder open at dir, its folder taken by name
// (through any link: only the link's own identity is read, nothing written).
bool link_by_name(int dir, const std::string& place, link_seen& out)
{
	const size_t slash = place.rfind('/');
	const int parent = slash == std::string::npos
	                       ? openat(dir, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
	                       : openat(dir, place.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (parent < 0) return false;
	const bool found = link_at(parent, slash == std::string::npos ? place : place.substr(slash + 1), place, out);
	close(parent);
	return found;
}

// The same place as it stands after the installer's own renames.
std::string after_renames(const std::string& place) { return renamed_place(place, true); }

// A record of an earlier version knows links only by their places: the
// links standing there now (or where the installer's renames put them) are
// added by their identities, so that no later rename makes them another's.
std::string identity_lines(int dir, const record& r, std::vector<link_seen>& made_now)
{
	std::string lines;
	auto add = [&](const std::set<std::string>& places, const std::set<std::string>& known, const char* kind) {
		for (const std::string& p : places) {
			if (known.count(p)) continue;
			for (const std::string& at : {p, after_renames(p)}) {
				link_seen l;
				if (at != p && known.count(at)) continue;
				if (!link_by_name(dir, at, l)) continue;
				if (has(kind[0] == 'm' ? r.made_ids : r.found_ids, l)) continue;
				lines += link_line(kind, l);
				if (kind[0] == 'm') made_now.push_back(l);
				if (at == p) break;
			}
		}
	};
	add(r.made, r.made_id_places, "made-link");
	add(r.found, r.found_id_places, "found-link");
	return lines;
}

// ---- the list of every link made, in the preferences folder ------------------------

// Every link the installer made in any copy of this user, by identity: a
// copy knows the links another made in a folder they share.
struct made_list {
	link_ids ids;
	bool known = false;
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = -1;
	struct timespec mtime = {0, 0};
};

int prefs_folder(int& fd)
{
	std::string p;
	get_OS_abs_path(os_dir_prefs, p);
	fd = p.empty() ? -1 : open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	return fd >= 0 ? 0 : p.empty() ? ENOENT : errno;
}

void read_made_list(made_list& out)
{
	out = made_list();
	out.known = true;
	int dir = -1;
	if (prefs_folder(dir) != 0) return;
	std::string text;
	struct stat st;
	const int err = read_small(dir, links_made_list_name, text, st);
	close(dir);
	if (err) return;
	out.dev = st.st_dev;
	out.ino = st.st_ino;
	out.size = st.st_size;
	out.mtime = st.st_mtim;
	if (text.compare(0, kMadeHeader.size(), kMadeHeader) != 0) return;
	// Lines are appended whole; one cut short by a full disk ends what is read.
	for (size_t at = kMadeHeader.size(); at < text.size();) {
		const size_t end = text.find('\n', at);
		if (end == std::string::npos) break;
		const std::vector<std::string> w = words_of(text.substr(at, end - at));
		at = end + 1;
		link_id id;
		link_mark mark;
		std::string place;
		if (w[0] == "made-link" && read_link_words(w, id, mark, place)) out.ids[id] = mark;
	}
}

bool made_list_changed(const made_list& l)
{
	int dir = -1;
	if (prefs_folder(dir) != 0) return l.size >= 0;
	struct stat st;
	const bool there = fstatat(dir, links_made_list_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
	close(dir);
	if (!there) return l.size >= 0;
	return !same_file(l.dev, l.ino, l.size, l.mtime, st);
}

// Adds the lines to the list, under a lock of its own (the lists of
// copies are not held for it); begins it when missing or no list of ours.
int add_to_made_list(const std::string& lines)
{
	int dir = -1;
	if (int err = prefs_folder(dir)) return err;
	int fd = openat(dir, links_made_list_name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
	int err = fd < 0 ? errno : 0;
	if (!err && flock(fd, LOCK_EX) != 0) err = errno;
	struct stat st;
	if (!err && fstat(fd, &st) != 0) err = errno;
	if (!err && !S_ISREG(st.st_mode)) err = ENODEV;
	if (!err) {
		std::string head(kMadeHeader.size(), '\0');
		const ssize_t n = pread(fd, &head[0], head.size(), 0);
		// Begun anew when it is not ours, or past what is ever read.
		if (n != (ssize_t)head.size() || head != kMadeHeader || st.st_size > kMostBytes / 2) {
			if (ftruncate(fd, 0) != 0) err = errno;
			if (!err) err = write_all(fd, kMadeHeader.data(), kMadeHeader.size(), 0);
		}
	}
	if (!err && lseek(fd, 0, SEEK_END) < 0) err = errno;
	if (!err) err = write_all(fd, lines.data(), lines.size());
	if (!err && fdatasync(fd) != 0) err = errno;
	if (fd >= 0) close(fd);  // the lock goes with it
	close(dir);
	return err;
}

// The fresh bits of a file system's clock: when a link's last change is
// later than the moment a run began.
bool later(const struct timespec& a, const struct timespec& b)
{
	return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The moment a run over the copy at root begins: now, once the file
// system of the copy stamps later times than now, so that a link put
// anywhere in the copy afterwards is known by its change time. A file of no
// name in the copy's folder is stamped until it is (a tick of the clock at
// most; a few seconds on a file system that keeps whole seconds).
struct timespec run_begins(const std::string& root)
{
	struct timespec t0;
	clock_gettime(CLOCK_REALTIME, &t0);
	int fd = open(root.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
	std::string named;
	if (fd < 0) {
		char name[64];
		snprintf(name, sizeof(name), "%sclock.%016llx", copy_reserved_prefix,
		         (unsigned long long)random_name_bits());
		named = root + name;
		fd = open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
		if (fd >= 0) unlink(named.c_str());
	}
	for (int tries = 0; tries < 15000; ++tries) {
		struct statx sx;
		struct timespec stamp;
		if (fd >= 0) {
			if (statx(fd, "", AT_EMPTY_PATH, STATX_CTIME, &sx) != 0) break;
			stamp = {(time_t)sx.stx_ctime.tv_sec, (long)sx.stx_ctime.tv_nsec};
		} else {
			clock_gettime(CLOCK_REALTIME_COARSE, &stamp);
		}
		if (later(stamp, t0)) break;
		if (fd >= 0) futimens(fd, nullptr);
		usleep(200);
	}
	if (fd >= 0) close(fd);
	return t0;
}

// ---- the judge -------------------------------------------------------------------

// The judge of one copy's links, by its record.
class copy_links final : public link_judge {
public:
	explicit copy_links(std::string root) : root_(std::move(root)), full_(root_) { set_path_to_full(full_); }
	const std::string& root() const { return root_; }

	// Reads the record again; when write is set, begins it when missing or
	// damaged, drops the found links gone since and adds the identities of
	// links an earlier version knew by place.
	void load(bool write)
	{
		std::lock_guard<std::mutex> g(lock_);
		const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dir < 0) {
			rec_ = record();
			return;
		}
		if (write) {
			copy_lock held(full_);
			record r = read_record(dir);
			int err = r.state == record::sound ? drop_found_gone(dir, r) : begin_record(dir);
			if (!err) {
				r = read_record(dir);
				std::vector<link_seen> made_now;
				const std::string lines = r.state == record::sound ? identity_lines(dir, r, made_now) : std::string();
				if (!lines.empty()) err = append_lines(dir, lines);
				share(made_now);
			}
			if (err) xer << "Could not keep the record of the links in " << root_ << ": " << error_str(err) << "\n";
		}
		rec_ = read_record(dir);
		close(dir);
		read_made_list(made_);
	}

	// A run over the copy begins: links changed from now on were not there.
	// The records are read once more after that moment, so that they name
	// every link another run made before it (a run records a link before
	// it puts it in place).
	void begin_run()
	{
		const struct timespec t0 = run_begins(full_);
		std::lock_guard<std::mutex> g(lock_);
		run_start_ = t0;
		said_.clear();
		unsaid_.clear();
		away_.clear();
		read_again();
	}

	link_maker maker(const link_seen& link) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		link_maker m = maker_by(link);
		if (m == link_maker::appeared) {
			// Another run, of this copy or of one sharing its folder, may have made it meanwhile.
			read_again();
			m = maker_by(link);
		}
		return m;
	}

	void not_followed(const std::string& place, const std::string& text) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		if (!said_.count(place)) unsaid_[place] = text;
	}

	void away(const std::string& place, const std::string& text) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		if (!said_.count(place)) away_[place] = text;
	}

	int making(const link_seen& link) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		if (rec_.state == record::sound && has(rec_.made_ids, link)) return 0;
		const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dir < 0) return errno;
		copy_lock held(full_);
		record r = read_record(dir);
		int err = 0;
		if (r.state != record::sound) {
			err = begin_record(dir);
			r = read_record(dir);
		}
		if (r.state == record::sound) err = append_lines(dir, link_line("made-link", link));
		// Without a record no link is told for the user's: one made now is
		// found as the others when there is one.
		if (r.state != record::sound) err = 0;
		rec_ = read_record(dir);
		close(dir);
		if (err) xer << "Could not record the link " << link.place << " in " << root_ << ": " << error_str(err) << "\n";
		if (!err) share({link});
		return err;
	}

	bool reserved(const std::string& name) const override { return copy_reserved_name(name); }

	std::map<std::string, std::string> take_unsaid() { return take(unsaid_); }
	std::map<std::string, std::string> take_away() { return take(away_); }

private:
	std::map<std::string, std::string> take(std::map<std::string, std::string>& from)
	{
		std::lock_guard<std::mutex> g(lock_);
		std::map<std::string, std::string> out;
		out.swap(from);
		for (const auto& kv : out) said_.insert(kv.first);
		return out;
	}

	// The links made here join the list every copy of the user reads.
	void share(const std::vector<link_seen>& links) const
	{
		if (links.empty()) return;
		std::string lines;
		for (link_seen l : links) {
			l.place = root_ + l.place;
			lines += link_line("made-link", l);
		}
		if (const int err = add_to_made_list(lines))
			xer << "WARNING: could not add to the list of the links made, " << links_made_list_name << ": "
			    << error_str(err) << "\n";
		for (const link_seen& l : links) made_.ids[id_of(l)] = {l.text, l.btime};
	}

	static bool below_any(const std::set<std::string>& places_folded, const std::string& f)
	{
		for (size_t end = f.find('/'); end != std::string::npos; end = f.find('/', end + 1))
			if (places_folded.count(f.substr(0, end))) return true;
		return places_folded.count(f) > 0;
	}

	link_maker maker_by(const link_seen& link) const
	{
		if (rec_.state != record::sound) return link_maker::unknown;
		// A link the installer made, in this copy or another of the user's,
		// wherever it has been moved since.
		if (has(rec_.made_ids, link) || has(made_.ids, link)) return link_maker::program;
		const std::string& place = link.place;
		const std::string old = before_renames(place);
		if (rec_.made.count(place) || rec_.made.count(old)) return link_maker::program;
		if (has(rec_.found_ids, link)) return link_maker::unknown;
		if (rec_.found.count(place) || rec_.found.count(old)) return link_maker::unknown;
		// Spelt in another case it may be the same link, on a folder that
		// ignores case; below a found place the links have not all been found
		// yet when the folder put back there could not be read whole; below
		// another mount the scan did not enter, nothing was found. None of
		// them is ever told for the user's.
		const std::string f = folded(place), fo = folded(old);
		if (rec_.made_folded.count(f) || rec_.made_folded.count(fo)) return link_maker::program;
		if (below_any(rec_.found_folded, f) || below_any(rec_.found_folded, fo)) return link_maker::unknown;
		if (below_any(rec_.unread_folded, f)) return link_maker::unknown;
		// A link extraction has not put in place yet.
		const size_t slash = place.rfind('/');
		if (is_extract_temp_name(slash == std::string::npos ? place : place.substr(slash + 1)))
			return link_maker::program;
		// Nobody can tell who put a link there while the run was under way.
		if (run_start_.tv_sec != 0 && later(link.ctime, run_start_)) return link_maker::appeared;
		return link_maker::user;
	}
	// The records as they are on disk now, when they changed.
	void read_again() const
	{
		if (changed_on_disk()) {
			const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			rec_ = dir >= 0 ? read_record(dir) : record();
			if (dir >= 0) close(dir);
		}
		if (made_list_changed(made_)) read_made_list(made_);
	}
	bool changed_on_disk() const
	{
		struct stat st;
		if (fstatat(AT_FDCWD, (full_ + links_record_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			return rec_.state != record::missing;
		return !same_file(rec_.dev, rec_.ino, rec_.size, rec_.mtime, st);
	}

	mutable std::mutex lock_;
	const std::string root_;
	std::string full_;  // as opened
	mutable record rec_;
	mutable made_list made_;
	struct timespec run_start_ = {0, 0};
	mutable std::map<std::string, std::string> unsaid_, away_;
	std::set<std::string> said_;
};

// The judge of the run's copy; made and changed on the main thread only.
std::shared_ptr<copy_links> g_links;

std::string run_root()
{
	std::string root = dest_dir_path;
	if (!root.empty() && root.back() != '/') root += '/';
	return root;
}

// The judge of the run's copy, made (and its run begun) when the copy is
// another than the last one's; made tells whether it was.
copy_links& links_of_run(bool* made = nullptr)
{
	const std::string root = run_root();
	const bool fresh = !g_links || g_links->root() != root;
	if (fresh) {
		g_links = std::make_shared<copy_links>(root);
		g_links->load(true);
		g_links->begin_run();
	}
	if (made) *made = fresh;
	return *g_links;
}

// One warning naming the first of links and how many more the log names.
void say_links(const std::map<std::string, std::string>& links, const std::string& line1, const char* line2,
               const std::string& line3, int line)
{
	const auto& first = *links.begin();
	const int more = (int)links.size() - 1;
	__MACIBM_alert(0, line1, UTL_string_sub(UTL_translate_string(line2), g_links->root() + first.first, first.second),
	               line3,
	               more > 0 ? UTL_string_sub(UTL_translate_plural(more, "The log names %1:count% more link like it.",
	                                                              "The log names %1:count% more links like it."),
	                                         std::to_string(more))
	                        : std::string(),
	               alert_warning, kSource, line);
}
}  // namespace

std::set<std::string> links_made_in(int dir_fd)
{
	record r = read_record(dir_fd);
	if (r.state != record::sound) return {};
	return std::move(r.made);
}

int links_record_begin(const std::string& root_in)
{
	std::string root = root_in;
	if (!root.empty() && root.back() != '/') root += '/';
	const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) return errno;
	copy_lock held(root);
	const int err = read_record(dir).state == record::missing ? begin_record(dir) : 0;
	close(dir);
	return err;
}

beneath_copy copy_of_run()
{
	links_of_run();
	return beneath_copy(g_links->root(), g_links);
}

void links_start_run()
{
	bool made = false;
	copy_links& links = links_of_run(&made);
	if (made) return;
	links.load(true);
	links.begin_run();
}

void links_reload() { links_of_run().load(true); }

void links_say_not_followed()
{
	if (!g_links) return;
	const std::map<std::string, std::string> links = g_links->take_unsaid();
	for (const auto& kv : links)
		xer << "Not following the link " << g_links->root() << kv.first << " (it leads to " << kv.second
		    << "): I cannot tell whether the user or an earlier release made it; the files behind it are left as "
		       "they are.\n";
	if (!links.empty())
		say_links(links,
		          UTL_translate_string("I did not follow a link in this copy of Ventora, and did not check or update "
		                               "the files behind it."),
		          "%1:link% leads to %2:target%. I cannot tell whether you or an earlier release made it.",
		          UTL_translate_string("If you made it, move that folder back in place of the link and run me again; "
		                               "afterwards you can move the folder out and link it again."),
		          2606);
	const std::map<std::string, std::string> away = g_links->take_away();
	for (const auto& kv : away)
		xer << "The link " << g_links->root() << kv.first << " leads to " << kv.second
		    << ", which is not there: the files behind it are left as they are.\n";
	if (!away.empty())
		say_links(away,
		          UTL_translate_string("A folder of this copy of Ventora was not there. I left its files as they "
		                               "were and installed everything else."),
		          "%1:link% leads to %2:target%, which is not there. Perhaps its disk is not connected.",
		          UTL_translate_string("Connect it and run me again to bring the files there up to date."), 2607);
}
