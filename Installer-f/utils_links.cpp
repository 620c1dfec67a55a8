// The record of the links in a copy that a run must judge, and the judge
// that tells the user's links from the installer's by it.
#include "Installer-f/utils_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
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
const std::string kHeader = "VENTORA LINK RECORD 1";
// The first line of the earlier version's list of every link it made.
const std::string kMadeHeader = "VENTORA LINKS MADE 1";
// Bounds far above any copy's: a record past them is begun anew from the
// copy, the list is read no further.
const off_t kRecordMostBytes = 16 << 20;  // the earlier version's own bound
const off_t kListMostBytes = 16 << 20;  // the earlier version began its list anew past 8 MB
const size_t kLineMost = 64 << 10;
const size_t kEntriesMost = 20000;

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

bool unescaped(std::string_view text, std::string& out)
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

bool read_number(std::string_view text, unsigned long long& out)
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

// The words of a line, split at single blanks (views into it).
std::vector<std::string_view> words_of(std::string_view line)
{
	std::vector<std::string_view> out;
	for (size_t at = 0;;) {
		const size_t blank = line.find(' ', at);
		out.push_back(line.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
		if (blank == std::string_view::npos) return out;
		at = blank + 1;
	}
}

// A link by what stays with it when it is renamed or moved in its file system.
struct link_id {
	unsigned long long dev = 0, ino = 0;
	bool operator<(const link_id& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
	bool operator==(const link_id& o) const { return dev == o.dev && ino == o.ino; }
};
link_id id_of(const link_seen& link) { return {(unsigned long long)link.dev, (unsigned long long)link.ino}; }

// What else tells the link of an identity from a later file given its
// inode: its text, and when it was made where the file system keeps that;
// and where the line saw it.
struct link_mark {
	std::string text, place;
	struct timespec btime = {0, 0};
	bool same(const link_seen& link) const
	{
		const bool kept = (btime.tv_sec || btime.tv_nsec) && (link.btime.tv_sec || link.btime.tv_nsec);
		return text == link.text &&
		       (!kept || (btime.tv_sec == link.btime.tv_sec && btime.tv_nsec == link.btime.tv_nsec));
	}
};
using link_ids = std::map<link_id, link_mark>;
link_mark mark_of(const link_seen& link) { return {link.text, link.place, link.btime}; }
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

bool read_time_word(std::string_view w, struct timespec& t)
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
std::string link_line(const char* kind, const link_id& id, const link_mark& m)
{
	return std::string(kind) + " " + std::to_string(id.dev) + " " + std::to_string(id.ino) + " " +
	       time_word(m.btime) + " " + escaped(m.text) + " " + escaped(m.place) + "\n";
}

// Reads the words of a link line after its kind; false when not as written.
bool read_link_words(const std::vector<std::string_view>& w, link_id& id, link_mark& mark)
{
	return w.size() == 6 && read_number(w[1], id.dev) && read_number(w[2], id.ino) && read_time_word(w[3], mark.btime) &&
	       unescaped(w[4], mark.text) && unescaped(w[5], mark.place);
}

// The place as it stands after the installer's own renames of a plug-in
// framework's folders ("Versions/Current" to "_Current", a framework's
// "Resources" to "_Resources").
std::string after_renames(const std::string& place)
{
	std::string out, prev;
	for (size_t s = 0; s <= place.size();) {
		size_t e = place.find('/', s);
		if (e == std::string::npos) e = place.size();
		std::string c = place.substr(s, e - s);
		const bool framework = prev.size() > 10 && prev.compare(prev.size() - 10, 10, ".framework") == 0;
		if ((c == "Current" && prev == "Versions") || (c == "Resources" && framework)) c = "_" + c;
		out += (s == 0 ? "" : "/") + c;
		prev = place.substr(s, e - s);
		s = e + 1;
	}
	return out;
}

// Calls line with each line of the file name in the folder open at dir,
// read in pieces (never through a link, at most most bytes, no line past
// kLineMost). 0, ENOENT, EFBIG past a bound, or why it is no file of ours;
// cut tells whether the last line had no end (it is not passed).
template <class F>
int each_line(int dir, const char* name, off_t most, F line, bool& cut)
{
	cut = false;
	const int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) return errno;
	struct stat st;
	int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENODEV;
	std::string part;
	std::vector<char> buf(64 << 10);
	for (off_t total = 0; !err;) {
		const ssize_t n = read(fd, buf.data(), buf.size());
		if (n < 0 && errno == EINTR) continue;
		if (n <= 0) {
			err = n < 0 ? errno : 0;
			break;
		}
		if ((total += n) > most) err = EFBIG;
		for (const char *p = buf.data(), *end = p + n; !err && p < end;) {
			const char* nl = static_cast<const char*>(memchr(p, '\n', (size_t)(end - p)));
			part.append(p, nl ? nl : end);
			if (part.size() > kLineMost) err = EFBIG;
			if (!nl || err) break;
			line(part);
			part.clear();
			p = nl + 1;
		}
	}
	close(fd);
	cut = !part.empty();
	return err;
}

// ---- the links of a copy ---------------------------------------------------------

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

// The link at place below the folder open at dir, its folder taken by name
// (through any link: only the link's own identity is read, nothing written).
bool link_by_name(int dir, const std::string& place, link_seen& out)
{
	const size_t slash = place.rfind('/');
	const int parent = openat(dir, slash == std::string::npos ? "." : place.substr(0, slash).c_str(),
	                          O_PATH | O_DIRECTORY | O_CLOEXEC);
	if (parent < 0) return false;
	const bool found = link_at(parent, slash == std::string::npos ? place : place.substr(slash + 1), place, out);
	close(parent);
	return found;
}

// Whether a real folder (no link) stands at place below the folder open at dir.
bool folder_at(int dir, const std::string& place)
{
	const int fd = open_folder_below(dir, place);
	if (fd >= 0) close(fd);
	return fd >= 0;
}

// What a scan of a copy finds: the links whose text does not descend (the
// others are harmless whoever made them), and the folders of another mount.
struct scan {
	std::vector<link_seen> links;
	std::vector<std::string> unread;
};

// Every such link below the folder open at fd (whose own place is prefix),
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
			if (S_ISLNK(mode) && !link_at(dir, names[k], place_of(sub), link))
				err = EIO;  // a link that cannot be read cannot be told for anyone's
			else if (S_ISLNK(mode) && !link_text_descends(link.text))
				out.links.push_back(link);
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

// ---- the copy's record -----------------------------------------------------------

// What a run must judge: the links an earlier version made whose text does
// not descend, those found when the record was begun (a copy from before
// it), and the folders of another mount the scan did not enter.
struct record {
	enum { missing, damaged, sound } state = missing;
	link_ids made, found;
	std::set<std::string> unread;

	std::string text() const
	{
		std::string out = kHeader + "\n";
		for (const auto& kv : made) out += link_line("made-link", kv.first, kv.second);
		for (const auto& kv : found) out += link_line("found-link", kv.first, kv.second);
		for (const std::string& p : unread) out += "unread " + escaped(p) + "\n";
		return out;
	}
};

// FNV-1a: tells a record's text from another's without keeping it.
const uint64_t kFnvSeed = 14695981039346656037ull;
uint64_t fnv1a(uint64_t h, std::string_view s)
{
	for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
	return h;
}

// The record as its file says, line by line; hash and bytes tell whether
// the file already holds what it must.
struct record_lines {
	record r;
	std::set<std::string> made_at, found_at;  // places of the earlier version's place-only lines
	// Places of its identity lines, whatever their text: a place-only line
	// beside one is told by it (a link whose text descends needs no judging).
	std::set<std::string> made_id_at, found_id_at;
	bool header = false, bad = false;
	uint64_t hash = kFnvSeed;
	size_t bytes = 0;

	void take(const std::string& line)
	{
		hash = fnv1a(fnv1a(hash, line), "\n");
		bytes += line.size() + 1;
		if (bad) return;
		if (!header) {
			header = line == kHeader;
			bad = !header;
			return;
		}
		const std::vector<std::string_view> w = words_of(line);
		std::string place;
		link_id id;
		link_mark mark;
		if (w[0] == "made-link" || w[0] == "found-link") {
			bad = !read_link_words(w, id, mark);
			if (!bad) (w[0] == "made-link" ? made_id_at : found_id_at).insert(mark.place);
			if (!bad && !link_text_descends(mark.text)) (w[0] == "made-link" ? r.made : r.found)[id] = mark;
		} else if (w.size() != 2 || !unescaped(w[1], place)) {
			bad = true;
		} else if (w[0] == "made") {
			made_at.insert(place);
		} else if (w[0] == "found") {
			found_at.insert(place);
		} else if (w[0] == "gone") {
			found_at.erase(place);
			found_id_at.erase(place);
			for (auto it = r.found.begin(); it != r.found.end();)
				it = it->second.place == place ? r.found.erase(it) : std::next(it);
		} else if (w[0] == "unread") {
			r.unread.insert(place);
		} else {
			bad = true;
		}
		bad = bad || r.made.size() + r.found.size() + made_at.size() + found_at.size() + r.unread.size() > kEntriesMost;
	}
};

int read_lines(int dir, record_lines& out)
{
	bool cut = false;
	int err = each_line(dir, links_record_name, kRecordMostBytes, [&](const std::string& l) { out.take(l); }, cut);
	// Written whole, never appended to: a line cut short is damage.
	if (!err && (cut || !out.header)) out.bad = true;
	return err;
}

// What the record must say, from what its file says and what stands in the
// copy open at dir: places become identities, links gone are dropped, a
// link moved is taken at its new place. A line of the earlier version that
// knew a link by place only, where no link stands (nor where the
// installer's renames put it), vouches for nothing: the record is begun
// anew from the copy, every link whose text does not descend found.
record settled(int dir, record_lines& in, const std::string& root)
{
	record r = in.r;
	r.state = record::sound;
	bool anew = in.bad;
	for (int kind = 0; kind < 2 && !anew; ++kind) {
		link_ids& ids = kind ? r.found : r.made;
		const std::set<std::string>& id_at = kind ? in.found_id_at : in.made_id_at;
		for (const std::string& p : kind ? in.found_at : in.made_at) {
			link_seen l;
			if (id_at.count(p)) continue;
			if (!link_by_name(dir, p, l) && !link_by_name(dir, after_renames(p), l)) {
				xer << "The record of links in " << root << " names " << p << ", where there is no link: "
				    << "it is begun anew.\n";
				anew = true;
				break;
			}
			if (!link_text_descends(l.text)) ids[id_of(l)] = mark_of(l);
		}
	}
	// Links no longer where a line saw them: one scan finds where they went.
	bool moved = false;
	for (const link_ids* ids : {&r.made, &r.found})
		for (const auto& kv : *ids) {
			link_seen l;
			moved = moved || !link_by_name(dir, kv.second.place, l) || !(id_of(l) == kv.first) || !kv.second.same(l);
		}
	scan all;
	if (anew || moved) {
		if (const int err = links_below(dir, std::string(), all)) {
			xer << "Could not read the whole copy " << root << " (" << error_str(err)
			    << "): no link there whose text leads elsewhere is told for the user's.\n";
			r.state = record::damaged;
			return r;
		}
	}
	if (anew) {
		r = record();
		r.state = record::sound;
		for (const link_seen& l : all.links) {
			r.found[id_of(l)] = mark_of(l);
			xer << "A link in the copy whose maker cannot be told: " << l.place << "\n";
		}
	} else if (moved) {
		std::map<link_id, const link_seen*> by_id;
		for (const link_seen& l : all.links) by_id[id_of(l)] = &l;
		std::set<std::string> put_back;  // found links whose place is a folder now
		for (link_ids* ids : {&r.made, &r.found})
			for (auto it = ids->begin(); it != ids->end();) {
				link_seen l;
				const std::string& place = it->second.place;
				// Where the line saw it (also beyond a link, where the scan does not go).
				if (link_by_name(dir, place, l) && id_of(l) == it->first && it->second.same(l)) {
					++it;
					continue;
				}
				if (ids == &r.found && folder_at(dir, place)) put_back.insert(place + "/");
				auto now = by_id.find(it->first);
				if (now != by_id.end() && it->second.same(*now->second)) {
					it->second.place = now->second->place;
					++it;
					continue;
				}
				// Gone; unless its folder cannot be reached now (beyond a link to a disk away).
				const size_t slash = place.rfind('/');
				const int parent = openat(dir, slash == std::string::npos ? "." : place.substr(0, slash).c_str(),
				                          O_PATH | O_DIRECTORY | O_CLOEXEC);
				if (parent >= 0) close(parent);
				it = parent >= 0 ? ids->erase(it) : std::next(it);
			}
		// A folder put back in place of a found link holds what lay behind
		// it, out of the scan's reach when the record was begun.
		for (const link_seen& l : all.links)
			for (const std::string& p : put_back)
				if (l.place.compare(0, p.size(), p) == 0 && !has(r.made, l)) r.found[id_of(l)] = mark_of(l);
	}
	for (const std::string& p : all.unread) {
		r.unread.insert(p);
		xer << "Another disk is mounted in the copy at " << p << ": links there are not told for the user's.\n";
	}
	return r;
}

// The copy's folder held while its record is rewritten, never waited for.
struct copy_lock {
	int fd, err;
	explicit copy_lock(int dir) : fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
	{
		err = fd < 0 ? errno : flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
	}
	~copy_lock()
	{
		if (fd >= 0) close(fd);  // the lock goes with it
	}
};

// Puts the record's text in place: a missing record whole under a name of
// its own, then linked in only when there is still none (another run may
// have begun it meanwhile: then theirs stays); one there rewritten whole
// while this run holds the copy's lock, and not at all while another does
// (the record as read serves this run as well).
int write_record(int dir, const std::string& text, bool begin, const std::string& root)
{
	const std::string temps = std::string(links_record_name) + ".";
	if (begin) {
		char name[64];
		snprintf(name, sizeof(name), "%sbegun-%016llx", temps.c_str(), (unsigned long long)random_name_bits());
		int err = write_file_whole_at(dir, name, text, root);
		if (!err && renameat2(dir, name, dir, links_record_name, RENAME_NOREPLACE) != 0) {
			err = errno;
			// A file system without it: a new name can still be linked exclusively.
			if (err == EINVAL || err == ENOSYS) err = linkat(dir, name, dir, links_record_name, 0) == 0 ? 0 : errno;
		}
		unlinkat(dir, name, 0);
		return err == EEXIST || err == ENOENT ? 0 : err;
	}
	copy_lock held(dir);
	if (held.err == EWOULDBLOCK) {
		xer << "Another run holds " << root << ": its record of links stays as it is this time.\n";
		return 0;
	}
	if (held.err && held.err != ENOLCK && held.err != EOPNOTSUPP && held.err != ENOSYS) return held.err;
	if (held.err) xer << "No lock for " << root << " (" << error_str(held.err) << "): its record is rewritten without.\n";
	// What killed writes left, in this scheme or an earlier one.
	std::vector<std::string> names;
	names_in(dir, names);
	for (const std::string& n : names) {
		struct stat st;
		if (n.compare(0, temps.size(), temps) == 0 && fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
		    S_ISREG(st.st_mode))
			unlinkat(dir, n.c_str(), 0);
	}
	return write_file_whole_at(dir, links_record_name, text, root);
}

// The record of the copy open at dir, as a run must judge by it; its file
// made to say just that when it says more or is missing.
record load_record(int dir, const std::string& root)
{
	record_lines in;
	int err = read_lines(dir, in);
	const bool missing = err == ENOENT;
	if (in.bad || (err && !missing))
		xer << "The record of links in " << root << " is damaged or past its bound: it is begun anew.\n";
	// A copy without one (from before the record) is scanned as a damaged one is.
	in.bad = in.bad || err;
	record r = settled(dir, in, root);
	const std::string text = r.text();
	const uint64_t hash = fnv1a(kFnvSeed, text);
	if (r.state != record::sound || (!missing && hash == in.hash && text.size() == in.bytes)) return r;
	err = write_record(dir, text, missing, root);
	if (err) xer << "Could not keep the record of the links in " << root << ": " << error_str(err) << "\n";
	// Another run's record, begun meanwhile, is theirs to judge by as well.
	if (!err && missing) {
		record_lines theirs;
		if (read_lines(dir, theirs) == 0 && !theirs.bad && theirs.hash != hash) r = settled(dir, theirs, root);
	}
	return r;
}

// ---- the earlier version's list of every link it made ---------------------------

// The links an earlier version listed making in any copy of the user whose
// text does not descend: a copy knows them in a folder it shares with
// another. Read only; a line cut short by a full disk and joined by the next
// append is read from its last "made-link" word.
link_ids read_made_list()
{
	link_ids out;
	std::string p;
	get_OS_abs_path(os_dir_prefs, p);
	const int dir = p.empty() ? -1 : open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) return out;
	bool first = true, header = false, cut = false;
	each_line(dir, links_made_list_name, kListMostBytes,
	          [&](const std::string& line) {
		          // Only a list that opens with its header lists anything.
		          if (first) {
			          first = false;
			          header = line == kMadeHeader;
			          return;
		          }
		          if (!header) return;
		          const size_t at = line.rfind("made-link ");
		          if (at == std::string::npos || out.size() >= kEntriesMost) return;
		          const std::vector<std::string_view> w = words_of(std::string_view(line).substr(at));
		          // Most lines name links that descend: told by their text as written.
		          link_id id;
		          link_mark mark;
		          if (w.size() == 6 && !link_text_descends(std::string(w[4])) && read_link_words(w, id, mark) &&
		              !link_text_descends(mark.text))
			          out[id] = mark;
	          },
	          cut);
	close(dir);
	return out;
}

// ---- the judge -------------------------------------------------------------------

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

// The judge of one copy's links, by its record.
class copy_links final : public link_judge {
public:
	explicit copy_links(std::string root) : root_(std::move(root)), full_(root_) { set_path_to_full(full_); }
	const std::string& root() const { return root_; }

	// Reads the record again, its file brought to what it must say.
	void load()
	{
		const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		record r = dir >= 0 ? load_record(dir, root_) : record();
		if (dir >= 0) close(dir);
		std::lock_guard<std::mutex> g(lock_);
		rec_ = std::move(r);
	}

	// A run over the copy begins: links changed from now on were not there.
	void begin_run()
	{
		const struct timespec t0 = run_begins(full_);
		link_ids listed = read_made_list();
		std::lock_guard<std::mutex> g(lock_);
		run_start_ = t0;
		listed_ = std::move(listed);
		said_.clear();
		unsaid_.clear();
		away_.clear();
		no_links_said_ = false;
	}

	link_maker maker(const link_seen& link) const override
	{
		// A link that only descends resolves beneath its folder, whoever made it.
		if (link_text_descends(link.text)) return link_maker::program;
		std::lock_guard<std::mutex> g(lock_);
		if (rec_.state != record::sound) return link_maker::unknown;
		if (has(rec_.made, link) || has(listed_, link)) return link_maker::program;
		if (has(rec_.found, link)) return link_maker::unknown;
		// Below another mount the scan did not enter, nothing was found.
		for (const std::string& p : rec_.unread)
			if (link.place.size() > p.size() && link.place.compare(0, p.size(), p) == 0 && link.place[p.size()] == '/')
				return link_maker::unknown;
		// Nobody can tell who put a link there while the run was under way.
		if (run_start_.tv_sec != 0 && later(link.ctime, run_start_)) return link_maker::appeared;
		return link_maker::user;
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

	bool reserved(const std::string& name) const override { return copy_reserved_name(name); }

	std::map<std::string, std::string> take_unsaid() { return take(unsaid_); }
	std::map<std::string, std::string> take_away() { return take(away_); }
	bool say_no_links_once()
	{
		std::lock_guard<std::mutex> g(lock_);
		const bool first = !no_links_said_;
		no_links_said_ = true;
		return first;
	}

private:
	std::map<std::string, std::string> take(std::map<std::string, std::string>& from)
	{
		std::lock_guard<std::mutex> g(lock_);
		std::map<std::string, std::string> out;
		out.swap(from);
		for (const auto& kv : out) said_.insert(kv.first);
		return out;
	}

	mutable std::mutex lock_;
	const std::string root_;
	std::string full_;  // as opened
	record rec_;
	link_ids listed_;
	struct timespec run_start_ = {0, 0};
	mutable std::map<std::string, std::string> unsaid_, away_;
	std::set<std::string> said_;
	bool no_links_said_ = false;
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
		g_links->load();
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
	record_lines in;
	if (read_lines(dir_fd, in) != 0 || in.bad) return {};
	std::set<std::string> out = std::move(in.made_at);
	for (const auto& kv : in.r.made) out.insert(kv.second.place);
	return out;
}

int links_record_begin(const std::string& root_in)
{
	std::string root = root_in;
	if (!root.empty() && root.back() != '/') root += '/';
	const int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (dir < 0) return errno;
	struct stat st;
	int err = 0;
	if (fstatat(dir, links_record_name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
		record_lines none;
		none.bad = true;
		const record r = settled(dir, none, root);
		err = r.state == record::sound ? write_record(dir, r.text(), true, root) : EIO;
	}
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
	links.load();
	links.begin_run();
}

void links_reload() { links_of_run().load(); }

bool links_say_no_links_once() { return links_of_run().say_no_links_once(); }

bool links_no_links_said_before(int err, const std::string& destination)
{
	if (err != err_no_links || links_say_no_links_once()) return false;
	xer << "Not made, as this disk holds no links: " << destination << "\n";
	return true;
}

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
