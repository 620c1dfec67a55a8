// The record of the links the installer makes in a copy, and the judge that
// tells the user's links from the installer's by it.
#include "Installer-f/utils_links.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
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

bool copy_reserved_name(const std::string& name)
{
	const std::string prefix = copy_reserved_prefix;
	return name.compare(0, prefix.size(), prefix) == 0;
}

namespace {
const char* const kSource = "Installer-f/utils";
// The record's first line; every other line is a kind, a blank and a place.
const std::string kHeader = "VENTORA LINK RECORD 1\n";
// Far above any copy's links: a larger file is no record of ours.
const off_t kMostBytes = 16 << 20;

// A place as a line holds it: '%', blanks and control bytes as %XX.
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

// What the record says, as read.
struct record {
	enum { missing, damaged, sound } state = missing;
	std::set<std::string> made, found;
	// The same, in lower case: a folder that ignores case takes a place by any spelling.
	std::set<std::string> made_folded, found_folded;
	dev_t dev = 0;
	ino_t ino = 0;
	off_t size = -1;
	struct timespec mtime = {0, 0};
};

std::string folded(const std::string& place)
{
	std::string out = place;
	for (char& c : out)
		if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
	return out;
}

bool same_file(const record& r, const struct stat& st)
{
	return r.dev == st.st_dev && r.ino == st.st_ino && r.size == st.st_size && r.mtime.tv_sec == st.st_mtim.tv_sec &&
	       r.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

// Reads the record in the folder open at dir. Any line not as written, a
// last line cut short among them, makes it damaged: no link of the copy
// is then told for the user's.
record read_record(int dir)
{
	record r;
	const int fd = openat(dir, links_record_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		r.state = errno == ENOENT ? record::missing : record::damaged;
		return r;
	}
	struct stat st;
	std::string text;
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostBytes;
	if (ok) {
		r.dev = st.st_dev;
		r.ino = st.st_ino;
		r.size = st.st_size;
		r.mtime = st.st_mtim;
		text.resize((size_t)st.st_size);
		size_t got = 0;
		while (got < text.size()) {
			const ssize_t n = read(fd, &text[got], text.size() - got);
			if (n < 0 && errno == EINTR) continue;
			if (n <= 0) break;
			got += (size_t)n;
		}
		ok = got == text.size();
	}
	close(fd);
	r.state = record::damaged;
	if (!ok || text.compare(0, kHeader.size(), kHeader) != 0) return r;
	for (size_t at = kHeader.size(); at < text.size();) {
		const size_t end = text.find('\n', at);
		if (end == std::string::npos) return r;
		const std::string line = text.substr(at, end - at);
		at = end + 1;
		const size_t blank = line.find(' ');
		std::string place;
		if (blank == std::string::npos || !unescaped(line.substr(blank + 1), place)) return r;
		const std::string kind = line.substr(0, blank);
		if (kind == "made") r.made.insert(place);
		else if (kind == "found") r.found.insert(place);
		else if (kind == "gone") r.found.erase(place);
		else return r;
	}
	for (const std::string& p : r.made) r.made_folded.insert(folded(p));
	for (const std::string& p : r.found) r.found_folded.insert(folded(p));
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

// Places of every link below the folder open at fd (whose own place is
// prefix), never following one and never entering another file system.
// A folder waiting its turn is held by its name, not open, so that no
// width of tree runs out of descriptors. 0, or why some of the tree could
// not be read: then out is not every link, and no record may rest on it.
int links_below(int fd, const std::string& prefix, std::vector<std::string>& out)
{
	struct stat top;
	if (fstat(fd, &top) != 0) return errno;
	std::vector<std::string> todo(1);  // below fd
	while (!todo.empty()) {
		const std::string rel = todo.back();
		todo.pop_back();
		const int dir = open_folder_below(fd, rel);
		DIR* d = dir >= 0 ? fdopendir(dir) : nullptr;
		if (!d) {
			const int err = errno;
			if (dir >= 0) close(dir);
			return err;
		}
		int err = 0;
		for (;;) {
			errno = 0;
			struct dirent* e = readdir(d);
			if (!e) {
				err = errno;
				break;
			}
			const std::string name = e->d_name;
			if (name == "." || name == "..") continue;
			const std::string sub = rel.empty() ? name : rel + "/" + name;
			if (e->d_type != DT_LNK && e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
			struct stat st;
			if (e->d_type != DT_LNK && fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
				err = errno;
				break;
			}
			if (e->d_type == DT_LNK || S_ISLNK(st.st_mode))
				out.push_back(prefix.empty() ? sub : prefix + "/" + sub);
			else if (S_ISDIR(st.st_mode) && st.st_dev == top.st_dev)
				todo.push_back(sub);
		}
		closedir(d);
		if (err) return err;
	}
	return 0;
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

// Appends whole lines to the record and keeps them for good.
int append_lines(int dir, const std::string& lines)
{
	const int fd = openat(dir, links_record_name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0) return errno;
	struct stat st;
	int err = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
	if (!err) err = write_all(fd, lines.data(), lines.size());
	if (!err && fdatasync(fd) != 0) err = errno;
	if (close(fd) != 0 && !err) err = errno;
	return err;
}

// Writes a new record naming every link now in the copy as found, whole
// under a name of its own, then puts it in place and keeps its name for good.
int begin_record(int dir)
{
	// What a killed beginning left.
	if (DIR* d = fdopendir(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))) {
		const std::string temp = std::string(links_record_name) + ".";
		std::vector<std::string> stale;
		while (struct dirent* e = readdir(d))
			if (std::string(e->d_name).compare(0, temp.size(), temp) == 0) stale.push_back(e->d_name);
		closedir(d);
		for (const std::string& n : stale) unlinkat(dir, n.c_str(), 0);
	}
	// A walk that missed a part would make the links there the user's.
	std::vector<std::string> found;
	if (const int err = links_below(dir, std::string(), found)) return err;
	std::string text = kHeader;
	for (const std::string& p : found) text += "found " + escaped(p) + "\n";
	std::random_device rd;
	char name[64];
	int fd = -1;
	for (int tries = 0; fd < 0 && tries < 16; ++tries) {
		snprintf(name, sizeof(name), "%s.%08x%08x", links_record_name, rd(), rd());
		fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd < 0 && errno != EEXIST) return errno;
	}
	if (fd < 0) return EEXIST;
	int err = write_all(fd, text.data(), text.size());
	if (!err && fsync(fd) != 0) err = errno;
	if (close(fd) != 0 && !err) err = errno;
	if (!err && renameat(dir, name, dir, links_record_name) != 0) err = errno;
	if (err) unlinkat(dir, name, 0);
	if (!err && fsync(dir) != 0) err = errno;
	for (const std::string& p : found)
		xer << "A link in the copy whose maker cannot be told: " << p << "\n";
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
			std::vector<std::string> below;
			const int err = links_below(sub, place, below);
			close(sub);
			// The place stays found: the links below it are not told for the user's.
			if (err) return err;
			for (const std::string& p : below)
				if (!r.found.count(p)) lines += "found " + escaped(p) + "\n";
		}
		lines += "gone " + escaped(place) + "\n";
	}
	return lines.empty() ? 0 : append_lines(dir, lines);
}

// The judge of one copy's links, by its record.
class copy_links final : public link_judge {
public:
	explicit copy_links(std::string root) : root_(std::move(root)), full_(root_)
	{
		set_path_to_full(full_);
	}
	const std::string& root() const { return root_; }

	// Reads the record again; when write is set, begins it when missing or
	// damaged and drops the found links gone since.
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
			if (err) xer << "Could not keep the record of the links in " << root_ << ": " << error_str(err) << "\n";
		}
		rec_ = read_record(dir);
		close(dir);
	}

	link_maker maker(const std::string& place) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		link_maker m = maker_by(place);
		if (m == link_maker::user && changed_on_disk()) {
			// Another run may have made it meanwhile.
			const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
			rec_ = dir >= 0 ? read_record(dir) : record();
			if (dir >= 0) close(dir);
			m = maker_by(place);
		}
		return m;
	}

	void not_followed(const std::string& place, const std::string& text) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		if (!said_.count(place)) unsaid_[place] = text;
	}

	int making(const std::string& place) const override
	{
		std::lock_guard<std::mutex> g(lock_);
		if (rec_.state == record::sound && rec_.made.count(place)) return 0;
		const int dir = open(full_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dir < 0) return errno;
		copy_lock held(full_);
		record r = read_record(dir);
		int err = 0;
		if (r.state != record::sound) {
			err = begin_record(dir);
			r = read_record(dir);
		}
		if (r.state == record::sound && !r.made.count(place)) err = append_lines(dir, "made " + escaped(place) + "\n");
		// Without a record no link is told for the user's: one made now is
		// found as the others when there is one.
		if (r.state != record::sound) err = 0;
		rec_ = read_record(dir);
		close(dir);
		if (err) xer << "Could not record the link " << place << " in " << root_ << ": " << error_str(err) << "\n";
		return err;
	}

	bool reserved(const std::string& name) const override { return copy_reserved_name(name); }

	std::map<std::string, std::string> take_unsaid()
	{
		std::lock_guard<std::mutex> g(lock_);
		std::map<std::string, std::string> out;
		out.swap(unsaid_);
		for (const auto& kv : out) said_.insert(kv.first);
		return out;
	}
	void forget_said()
	{
		std::lock_guard<std::mutex> g(lock_);
		said_.clear();
		unsaid_.clear();
	}

private:
	link_maker maker_by(const std::string& place) const
	{
		if (rec_.state != record::sound) return link_maker::unknown;
		if (rec_.made.count(place)) return link_maker::program;
		if (rec_.found.count(place)) return link_maker::unknown;
		// Spelt in another case it may be the same link, on a folder that
		// ignores case; and below a found place the links have not all been
		// found yet when the folder put back there could not be read whole.
		// Neither is ever told for the user's.
		const std::string f = folded(place);
		if (rec_.made_folded.count(f)) return link_maker::program;
		for (size_t end = f.find('/'); end != std::string::npos; end = f.find('/', end + 1))
			if (rec_.found_folded.count(f.substr(0, end))) return link_maker::unknown;
		if (rec_.found_folded.count(f)) return link_maker::unknown;
		// A link extraction has not put in place yet.
		const size_t slash = place.rfind('/');
		if (is_extract_temp_name(slash == std::string::npos ? place : place.substr(slash + 1)))
			return link_maker::program;
		return link_maker::user;
	}
	bool changed_on_disk() const
	{
		struct stat st;
		if (fstatat(AT_FDCWD, (full_ + links_record_name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
			return rec_.state != record::missing;
		return !same_file(rec_, st);
	}

	mutable std::mutex lock_;
	const std::string root_;
	std::string full_;  // as opened
	mutable record rec_;
	mutable std::map<std::string, std::string> unsaid_;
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

copy_links& links_of_run()
{
	const std::string root = run_root();
	if (!g_links || g_links->root() != root) {
		g_links = std::make_shared<copy_links>(root);
		g_links->load(true);
	}
	return *g_links;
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
	copy_links& links = links_of_run();
	links.forget_said();
	links.load(true);
}

void links_reload() { links_of_run().load(true); }

void links_say_not_followed()
{
	if (!g_links) return;
	const std::map<std::string, std::string> links = g_links->take_unsaid();
	if (links.empty()) return;
	for (const auto& kv : links)
		xer << "Not following the link " << g_links->root() << kv.first << " (it leads to " << kv.second
		    << "): I cannot tell whether the user or an earlier release made it; the files behind it are left as "
		       "they are.\n";
	const auto& first = *links.begin();
	const int more = (int)links.size() - 1;
	__MACIBM_alert(
	    0,
	    UTL_translate_string("I did not follow a link in this copy of Ventora, and did not check or update the files "
	                         "behind it."),
	    UTL_string_sub(UTL_translate_string("%1:link% leads to %2:target%. I cannot tell whether you or an earlier "
	                                        "release made it."),
	                   g_links->root() + first.first, first.second),
	    UTL_translate_string("If you made it, move that folder back in place of the link and run me again; "
	                         "afterwards you can move the folder out and link it again."),
	    more > 0 ? UTL_string_sub(UTL_translate_plural(more, "The log names %1:count% more link like it.",
	                                                   "The log names %1:count% more links like it."),
	                              std::to_string(more))
	             : std::string(),
	    alert_warning, kSource, 2606);
}
