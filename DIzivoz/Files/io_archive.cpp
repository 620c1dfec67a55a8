// What every archive extraction shares (temporary outputs, refused entries,
// listed sizes and signatures, cancelling) and MD5 signatures of files.
#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_archive_parts.h"
#include "DIzivoz/Files/io_beneath.h"

#include <fcntl.h>
#include <md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"

// What every format's extraction shares: the thread's cancel flag and
// expectation, files made under temporary names, entry-name checks; and the
// MD5 signatures of files.

using namespace io_archive_parts;

namespace {
// The test seam of set_link_refusal.
std::atomic<int> g_link_refusal{0};

// Names of temporary files: a generator per thread, seeded once, so that
// naming a file costs no system call.
uint64_t random64()
{
	thread_local uint64_t state = 0;
	if (state == 0) {
		static std::atomic<uint64_t> counter{0};
		uint64_t seed = 0;
		if (getrandom(&seed, sizeof(seed), GRND_NONBLOCK) != sizeof(seed))
			seed = (uint64_t(getpid()) << 40) ^ uint64_t(time(nullptr));
		state = (seed ^ (counter.fetch_add(1) * 0x9e3779b97f4a7c15ull)) | 1;
	}
	// splitmix64
	uint64_t z = (state += 0x9e3779b97f4a7c15ull);
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
	return z ^ (z >> 31);
}

// The process's file-creation mask, read once; -1 when unknown. A file
// created with a mode the mask leaves whole needs no fchmod afterwards.
int process_umask()
{
	static const int mask = [] {
		int m = -1;
		if (FILE* f = fopen("/proc/self/status", "re")) {
			char line[256];
			while (fgets(line, sizeof(line), f))
				if (strncmp(line, "Umask:", 6) == 0) {
					m = static_cast<int>(strtol(line + 6, nullptr, 8));
					break;
				}
			fclose(f);
		}
		return m;
	}();
	return mask;
}

// Extractions of this thread stop at their next piece once this is set.
thread_local const std::atomic<bool>* tl_cancel = nullptr;

std::string md5_text(const unsigned char digest[MD5_DIGEST_LENGTH]);

// The caller's expectation for this thread's extraction, and how far it got.
struct expect_state {
	const extract_expect* want = nullptr;
	uint64_t written = 0;  // file bytes of the archive so far
	bool made = false;     // the listed file was signed
};
thread_local expect_state tl_expect;

// The file this thread's extractions last put in place.
struct placed_state {
	std::string path;
	uint64_t dev = 0, ino = 0;
};
thread_local placed_state tl_placed;

std::vector<std::string> split_components(const std::string& rel)
{
	std::vector<std::string> out;
	size_t start = 0;
	for (;;) {
		size_t slash = rel.find('/', start);
		out.push_back(rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
		if (slash == std::string::npos) break;
		start = slash + 1;
	}
	return out;
}

bool signing(const std::string& dest)
{
	return tl_expect.want && !tl_expect.want->md5.empty() && dest == tl_expect.want->path;
}

}  // namespace

namespace io_archive_parts {

int fail_at(int line, int code)
{
	sErrFile = io_utils_src;
	sErrLine = line;
	return code;
}

// A buffer of this thread kept from file to file (slot 0 for data pieces, 1
// for archive windows): a large block allocated and freed per file makes the
// allocator hand pages back, and every thread of the process then pays for
// the change of the address space. Null when memory ran out.
char* thread_buffer(int slot, size_t n)
{
	thread_local std::unique_ptr<char[]> bufs[2];
	thread_local size_t caps[2] = {0, 0};
	if (caps[slot] < n) {
		bufs[slot].reset(new (std::nothrow) char[n]);
		caps[slot] = bufs[slot] ? n : 0;
	}
	return bufs[slot].get();
}

bool cancelled() { return tl_cancel && tl_cancel->load(std::memory_order_relaxed); }

void expect_begin()
{
	tl_expect.written = 0;
	tl_expect.made = false;
}

bool within_bound(uint64_t n)
{
	tl_expect.written += n;
	return !tl_expect.want || tl_expect.want->max_bytes == 0 || tl_expect.written <= tl_expect.want->max_bytes;
}

bool past_bound(uint64_t size)
{
	return tl_expect.want && tl_expect.want->max_bytes && tl_expect.written + size > tl_expect.want->max_bytes;
}

bool bound_total_first() { return tl_expect.want && tl_expect.want->max_bytes && tl_expect.want->total_first; }

entry_signer::entry_signer(const std::string& dest) : on_(signing(dest))
{
	if (on_) MD5Init(&ctx_);
}

void entry_signer::add(const char* p, size_t n)
{
	if (on_) MD5Update(&ctx_, reinterpret_cast<const unsigned char*>(p), n);
}

int entry_signer::check()
{
	if (!on_) return 0;
	on_ = false;
	tl_expect.made = true;
	unsigned char d[MD5_DIGEST_LENGTH];
	MD5Final(d, &ctx_);
	return md5_text(d) == tl_expect.want->md5 ? 0 : err_signature_mismatch;
}

int expect_end(int err)
{
	if (err == 0 && tl_expect.want && !tl_expect.want->md5.empty() && !tl_expect.made) {
		xer << "The archive holds no " << tl_expect.want->path << ".\n";
		return err_signature_mismatch;
	}
	return err;
}

bool skip_unlisted(const std::string& out_path, const std::string& entry)
{
	const extract_expect* want = tl_expect.want;
	if (!want || want->path.empty() || out_path == want->path) return false;
	xer << "The archive's entry " << entry << " was skipped: only " << want->path << " is installed from it.\n";
	return true;
}

temp_out::~temp_out()
{
	discard();
	close_dir();
}

void temp_out::take_from(temp_out& other)
{
	if (&other == this) return;
	discard();
	close_dir();
	dest_ = std::move(other.dest_);
	path_ = std::move(other.path_);
	dest_name_ = std::move(other.dest_name_);
	tmp_name_ = std::move(other.tmp_name_);
	fd_ = other.fd_;
	dir_ = other.dir_;
	file_known_ = other.file_known_;
	file_dev_ = other.file_dev_;
	file_ino_ = other.file_ino_;
	mode_set_ = other.mode_set_;
	other.fd_ = -1;
	other.dir_ = AT_FDCWD;
	other.path_.clear();
	other.file_known_ = false;
}

int temp_out::create_file(const std::string& dest, mode_t mode)
{
	const int mask = process_umask();
	mode_set_ = mask >= 0 && (mode & static_cast<mode_t>(mask)) == 0;
	return make(dest, [this, mode](int dir, const char* p) {
		fd_ = ::openat(dir, p, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
		return fd_ >= 0 ? 0 : errno;
	});
}

int temp_out::create_link(const std::string& dest, const std::string& text)
{
	return make(
	    dest,
	    [&text](int dir, const char* p) {
		    const int seam = g_link_refusal.load();
		    const int err = seam ? seam : symlinkat(text.c_str(), dir, p) == 0 ? 0 : errno;
		    // What a disk without links (FAT, exFAT) answers.
		    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP ? err_no_links : err;
	    },
	    &text);
}

int temp_out::close_file()
{
	if (fd_ < 0) return 0;
	struct stat st;
	if (tl_expect.want && tl_expect.want->identify && fstat(fd_, &st) == 0) {
		file_known_ = true;
		file_dev_ = (uint64_t)st.st_dev;
		file_ino_ = (uint64_t)st.st_ino;
	}
	int rc = ::close(fd_) == 0 ? 0 : errno;
	fd_ = -1;
	return rc;
}

int temp_out::commit()
{
	int rc = close_file();
	if (rc == 0 && renameat(dir_, tmp_name_.c_str(), dir_, dest_name_.c_str()) != 0) rc = errno;
	if (rc == 0) {
		path_.clear();
		tl_placed = file_known_ ? placed_state{dest_, file_dev_, file_ino_} : placed_state{};
	}
	return rc;
}

int temp_out::find_folder_again()
{
	const beneath_copy* copy = beneath_copy_now();
	if (!copy || path_.empty() || dir_ < 0) return 0;
	int dir = -1;
	std::string leaf;
	if (int rc = beneath_open_parent(*copy, dest_, dir, &leaf)) return rc;
	struct stat now, made;
	int rc = fstat(dir, &now) == 0 && fstat(dir_, &made) == 0 ? 0 : errno;
	if (rc == 0 && (now.st_dev != made.st_dev || now.st_ino != made.st_ino)) {
		// The folder it was made in is not the destination's any more: the
		// file goes where the destination's folder is now.
		if (renameat(dir_, tmp_name_.c_str(), dir, tmp_name_.c_str()) != 0) {
			rc = errno;
		} else {
			close_dir();
			dir_ = dir;
			dir = -1;
			dest_name_ = leaf;
		}
	}
	if (dir >= 0) ::close(dir);
	return rc;
}

void temp_out::discard()
{
	if (fd_ >= 0) ::close(fd_);
	fd_ = -1;
	if (!path_.empty()) unlinkat(dir_, tmp_name_.c_str(), 0);
	path_.clear();
}

void temp_out::close_dir()
{
	if (dir_ >= 0) ::close(dir_);
	dir_ = AT_FDCWD;
}

template <class F>
int temp_out::make(const std::string& dest, F make_at, const std::string* link_text)
{
	discard();
	close_dir();
	file_known_ = false;
	dest_ = dest;
	size_t slash = dest.rfind('/');
	std::string folder = slash == std::string::npos ? std::string() : dest.substr(0, slash + 1);
	std::string in_dir = folder;  // what names the folder relative to dir_
	dest_name_ = dest;
	const beneath_copy* copy = beneath_copy_now();
	if (copy) {
		int dir = -1;
		if (int rc = beneath_open_parent(*copy, dest, dir, &dest_name_)) return rc;
		dir_ = dir;
		in_dir.clear();
		// A link of a release only descends: wherever its folder is moved,
		// shared or copied, it resolves beneath that folder.
		if (link_text && !link_text_descends(*link_text)) {
			xer << "Zip to file refused the link " << dest << ": it leads to " << *link_text
			    << ", which is not below the folder it stands in within the copy.\n";
			return err_archive_escape;
		}
	}
	for (int tries = 0; tries < 64; ++tries) {
		char hex[17];
		snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(random64()));
		std::string name = in_dir + extract_temp_prefix + hex;
		int rc = make_at(dir_, name.c_str());
		if (rc == EEXIST) continue;
		if (rc == 0) {
			tmp_name_ = name;
			path_ = folder + extract_temp_prefix + hex;
		}
		return rc;
	}
	return EEXIST;
}

bool leaves_root(const std::string& path)
{
	const beneath_copy* copy = beneath_copy_now();
	if (!copy) return false;
	int dir = -1;
	const int rc = beneath_open_parent(*copy, path, dir, nullptr);
	if (dir >= 0) close(dir);
	return rc == err_archive_escape || rc == err_link_unknown;
}

std::string link_key(const std::string& rel)
{
	std::string key;
	for (const std::string& c : split_components(rel)) {
		if (c.empty() || c == ".") continue;
		if (!key.empty()) key += '/';
		key += c;
	}
	return key;
}

bool escapes_folder(const std::string& rel, const std::set<std::string>& made_links)
{
	if (!rel.empty() && rel[0] == '/') return true;
	if (rel.find('\0') != std::string::npos) return true;  // the system would see a shorter name
	std::vector<std::string> parts = split_components(rel);
	std::string prefix;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (parts[i] == "..") return true;
		if (i + 1 == parts.size()) break;  // the last component itself is replaced, not passed through
		if (parts[i].empty() || parts[i] == ".") continue;
		if (!prefix.empty()) prefix += '/';
		prefix += parts[i];
		if (made_links.count(prefix)) return true;
	}
	return false;
}

int refuse_entry(const std::string& name, const std::string& out_dir, int line)
{
	xer << "Zip to file refused the entry " << name << ": it would be written outside " << out_dir << ".\n";
	return fail_at(line, err_archive_escape);
}

bool read_link_text(const std::string& path, std::string& text)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
	std::vector<char> buf(PATH_MAX + 1);
	ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
	if (n < 0) return false;
	text.assign(buf.data(), static_cast<size_t>(n));
	return true;
}

}  // namespace io_archive_parts

void set_link_refusal(int err) { g_link_refusal = err; }

uint64_t random_name_bits() { return random64(); }

namespace {

std::string md5_text(const unsigned char digest[MD5_DIGEST_LENGTH])
{
	static const char hex[] = "0123456789abcdef";
	std::string out(32, '0');
	for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
		out[2 * i] = hex[digest[i] >> 4];
		out[2 * i + 1] = hex[digest[i] & 15];
	}
	return out;
}

std::string md5_hex(const unsigned char* data, uint64_t size)
{
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, data, static_cast<size_t>(size));
	unsigned char digest[MD5_DIGEST_LENGTH];
	MD5Final(digest, &ctx);
	return md5_text(digest);
}

// Signs a regular file read in pieces: unlike a mapping, a file shortened by
// someone else meanwhile cannot fault the process, and many threads signing at
// once do not contend on the address space. 20006 for nothing to read.
int md5_of_fd(int fd, std::string& digest);

int md5_of_file(int dir_fd, const std::string& path, int open_flags, std::string& digest)
{
	const int fd = openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | open_flags);
	if (fd < 0) return err_file_open_read;
	const int err = md5_of_fd(fd, digest);
	close(fd);
	return err;
}

int md5_of_fd(int fd, std::string& digest)
{
	struct stat st;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return err_file_open_read;
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	const size_t chunk = size_t(128) << 10;
	std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[chunk]);
	if (!buf) return err_file_open_read;
	MD5_CTX ctx;
	MD5Init(&ctx);
	uint64_t total = 0;
	for (;;) {
		ssize_t n = read(fd, buf.get(), chunk);
		if (n < 0 && errno == EINTR) continue;
		if (n < 0) return err_file_open_read;
		if (n == 0) break;
		MD5Update(&ctx, buf.get(), static_cast<size_t>(n));
		total += static_cast<uint64_t>(n);
	}
	if (total == 0) return err_file_open_read;
	unsigned char d[MD5_DIGEST_LENGTH];
	MD5Final(d, &ctx);
	digest = md5_text(d);
	return 0;
}

}  // namespace

const char* const extract_temp_prefix = ".ventora-part-";

bool is_extract_temp_name(const std::string& name)
{
	const size_t n = strlen(extract_temp_prefix);
	if (name.size() != n + 16 || name.compare(0, n, extract_temp_prefix) != 0) return false;
	for (size_t i = n; i < name.size(); ++i)
		if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
	return true;
}

namespace {
std::atomic<crash_point_hook> g_crash_hook{nullptr};
}

void set_crash_point_hook(crash_point_hook hook) { g_crash_hook.store(hook); }

void set_extract_cancel(const std::atomic<bool>* flag) { tl_cancel = flag; }
void set_extract_expect(const extract_expect* expect) { tl_expect.want = expect; }

bool extract_placed(const std::string& path, uint64_t& dev, uint64_t& ino)
{
	if (tl_placed.path.empty() || tl_placed.path != path) return false;
	dev = tl_placed.dev;
	ino = tl_placed.ino;
	return true;
}
bool extract_cancel_requested() { return cancelled(); }

void crash_point(const char* point, const std::string& path)
{
	if (crash_point_hook hook = g_crash_hook.load(std::memory_order_relaxed)) hook(point, path);
}

int calc_file_md5(const std::string& path_in, std::string& digest)
{
	std::string path = path_in;
	set_path_to_full(path);
	std::string text;
	if (read_link_text(path, text)) {
		digest = md5_hex(reinterpret_cast<const unsigned char*>(text.data()), text.size());
		return 0;
	}
	return md5_of_file(AT_FDCWD, path, 0, digest);
}

int calc_open_file_md5(int fd, std::string& digest) { return md5_of_fd(fd, digest); }

int calc_file_md5_at(int dir_fd, const std::string& name, std::string& digest)
{
	// Opened first, never through a link: a link swapped in meanwhile is signed by its text.
	const int err = md5_of_file(dir_fd, name, O_NOFOLLOW, digest);
	if (err == 0) return 0;
	struct stat st;
	if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return err;
	std::vector<char> buf(PATH_MAX + 1);
	const ssize_t n = readlinkat(dir_fd, name.c_str(), buf.data(), buf.size());
	if (n < 0) return err;
	digest = md5_hex(reinterpret_cast<const unsigned char*>(buf.data()), static_cast<uint64_t>(n));
	return 0;
}
