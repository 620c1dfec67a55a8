// Reading .zip archives (zip64 included): extracts their entries into a folder.
#include "DIzivoz/Files/io_archive.h"
#include "DIzivoz/Files/io_archive_parts.h"
#include "DIzivoz/Files/io_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "Platform/plat_forks.h"

// Zip reading: regular entries, links, AppleDouble entries (resource forks
// and Finder information) and zip64 records, through minizip.

using namespace io_archive_parts;

namespace {

// The first 24 bytes of every AppleDouble file: magic, version, filler.
const unsigned char kAppleHeader[24] = {0x00, 0x05, 0x16, 0x07, 0x00, 0x02, 0x00, 0x00, 0, 0, 0, 0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0, 0};

uint32_t get_be32(const unsigned char* p)
{
	return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

uint16_t get_le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_le32(const unsigned char* p) { return uint32_t(get_le16(p)) | (uint32_t(get_le16(p + 2)) << 16); }
uint64_t get_le64(const unsigned char* p) { return uint64_t(get_le32(p)) | (uint64_t(get_le32(p + 4)) << 32); }

// ---- where the bytes are, and the zip64 records minizip misreads ----

// An archive of which only the start and the end are at hand (one taken as
// it arrived): the bytes between read as zeros, which no header can be.
struct sparse_bytes {
	const char* head = nullptr;
	size_t head_len = 0;
	const char* tail = nullptr;
	size_t tail_len = 0;
};

// Where an archive's bytes are: behind a descriptor, in memory, or in part.
struct zip_source {
	int fd = -1;
	const char* data = nullptr;
	uint64_t size = 0;
	const sparse_bytes* sparse = nullptr;
	bool ok() const { return fd >= 0 || data != nullptr || sparse != nullptr; }
};

// n bytes from at of an archive of size bytes held in part (at + n <= size).
void sparse_read(const sparse_bytes& sp, uint64_t size, char* out, size_t n, uint64_t at)
{
	const uint64_t tail_at = size - sp.tail_len;
	for (size_t done = 0; done < n;) {
		const uint64_t pos = at + done;
		size_t m;
		if (pos < sp.head_len) {
			m = static_cast<size_t>(std::min<uint64_t>(n - done, sp.head_len - pos));
			memcpy(out + done, sp.head + pos, m);
		} else if (pos >= tail_at) {
			m = n - done;
			memcpy(out + done, sp.tail + (pos - tail_at), m);
		} else {
			m = static_cast<size_t>(std::min<uint64_t>(n - done, tail_at - pos));
			memset(out + done, 0, m);
		}
		done += m;
	}
}

bool pread_all(const zip_source& src, void* buf, size_t n, uint64_t at)
{
	if (src.data || src.sparse) {
		if (at > src.size || n > src.size - at) return false;
		if (src.sparse) sparse_read(*src.sparse, src.size, static_cast<char*>(buf), n, at);
		else memcpy(buf, src.data + at, n);
		return true;
	}
	const int fd = src.fd;
	char* p = static_cast<char*>(buf);
	while (n > 0) {
		ssize_t r = pread(fd, p, n, static_cast<off_t>(at));
		if (r < 0 && errno == EINTR) continue;
		if (r <= 0) return false;
		p += r;
		n -= static_cast<size_t>(r);
		at += static_cast<uint64_t>(r);
	}
	return true;
}

// The packaged minizip reads the 64-bit sizes and offset of a zip64 entry
// wrongly on 64-bit systems (its "all ones" test uses a 64-bit value), so
// entries of 4 GiB and more, or lying past 4 GiB, are read here from the
// archive's own records.
struct zip64_entry {
	bool is64 = false;
	uint16_t flags = 0, method = 0;
	uint32_t crc = 0;
	uint64_t csize = 0, usize = 0, local = 0;
};

// Archive being extracted by this thread: its descriptor and current entry.
struct zip64_state {
	zip_source src;
	zip64_entry entry;
};
thread_local zip64_state* tl_zip64 = nullptr;

// Reads the central record of the current entry; is64 tells whether any of
// its sizes or its offset live in a zip64 extra field.
zip64_entry central_record(unzFile zf, const zip_source& src)
{
	zip64_entry e;
	unsigned char rec[46];
	uint64_t pos = unzGetOffset64(zf);
	if (!src.ok() || !pread_all(src, rec, sizeof(rec), pos) || get_le32(rec) != 0x02014b50) return e;
	e.flags = get_le16(rec + 8);
	e.method = get_le16(rec + 10);
	e.crc = get_le32(rec + 16);
	e.csize = get_le32(rec + 20);
	e.usize = get_le32(rec + 24);
	e.local = get_le32(rec + 42);
	uint16_t name_len = get_le16(rec + 28), extra_len = get_le16(rec + 30);
	if (extra_len == 0 || (e.usize != 0xffffffffu && e.csize != 0xffffffffu && e.local != 0xffffffffu)) return e;
	std::vector<unsigned char> extra(extra_len);
	if (!pread_all(src, extra.data(), extra.size(), pos + sizeof(rec) + name_len)) return e;
	for (size_t at = 0; at + 4 <= extra.size();) {
		uint16_t id = get_le16(&extra[at]), len = get_le16(&extra[at + 2]);
		size_t field = at + 4, end = std::min(extra.size(), field + len);
		if (id == 0x0001) {
			uint64_t* slots[3] = {&e.usize, &e.csize, &e.local};
			for (uint64_t* slot : slots)
				if (*slot == 0xffffffffu && field + 8 <= end) {
					*slot = get_le64(&extra[field]);
					field += 8;
					e.is64 = true;
				}
			break;
		}
		at = field + len;
	}
	return e;
}

// The first entry of an archive taken as it arrived: its data were written
// (or dropped) as they came; the extraction takes it over from here when
// it meets the central record of the entry at the archive's start.
struct arrived_entry {
	std::string dest;  // the out folder and its stored name
	uint16_t method = 0;
	uint32_t crc = 0;
	uint64_t csize = 0, usize = 0;
	mode_t made_mode = 0;  // asked for at the file's creation
	temp_out out;          // its file; none when its data were dropped
	std::unique_ptr<entry_signer> signer;
	int err = 0, line = 0;  // a fault met while it was written
	bool damaged = false;   // its data would not inflate
	bool past = false;      // they held more than its size
	uLong crc_made = 0;
	uint64_t made = 0;
	bool keep_text = false;  // short enough to be a link's text: kept
	std::string text;
	bool used = false;
};
thread_local arrived_entry* tl_arrived = nullptr;

// Whether the current entry's record places it at the archive's start:
// where the entry taken as it arrived stands (a record that cannot be read
// says so too: nothing is read from there).
bool at_archive_start(unzFile zf)
{
	return tl_arrived && tl_zip64 && central_record(zf, tl_zip64->src).local == 0;
}

// The entry taken as it arrived, when zf's current entry is it and it has
// not been taken over yet.
arrived_entry* arrived_here(unzFile zf)
{
	if (!at_archive_start(zf) || tl_arrived->used) return nullptr;
	tl_arrived->used = true;
	return tl_arrived;
}

// Whether the central record tells what the local header told.
bool arrived_matches(const arrived_entry& a, const std::string& path, const unz_file_info64& info)
{
	return path == a.dest && info.compression_method == a.method && info.crc == a.crc &&
	       info.compressed_size == a.csize && info.uncompressed_size == a.usize;
}

// The checks entry_stream's end makes, on the data as they arrived; lines as its caller's.
int arrived_data_check(const arrived_entry& a, const int lines[4])
{
	if (a.damaged || a.made < a.usize) return fail_at(lines[2], err_zip_read);
	if (a.crc_made != a.crc) return a.past ? fail_at(lines[2], err_zip_read) : fail_at(lines[3], UNZ_CRCERROR);
	return 0;
}

// What extracting every entry can write at most, since reads stop at each
// entry's stated size; an entry counts at least a block of the disk.
uint64_t stated_total(unzFile zf, const zip_source& src)
{
	const uint64_t block = 4096;
	uint64_t total = 0;
	for (int walk = unzGoToFirstFile(zf); walk == UNZ_OK; walk = unzGoToNextFile(zf)) {
		unz_file_info64 info;
		if (unzGetCurrentFileInfo64(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
		uint64_t size = info.uncompressed_size;
		if (info.size_file_extra) {
			const zip64_entry e = central_record(zf, src);
			if (e.is64) size = e.usize;
		}
		size = std::max(size, block);
		total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
	}
	return total;
}

// Whether the entry's data holds more than size bytes: asked when the bytes
// up to its stated size fail their CRC, to tell a record that lies about
// the size (a damaged archive) from damaged data.
bool runs_past(const zip_source& src, const zip64_entry& e, uint64_t size)
{
	unsigned char local[30];
	if (!src.ok() || (e.flags & 1) || !pread_all(src, local, sizeof(local), e.local) || get_le32(local) != 0x04034b50)
		return false;
	if (e.method == 0) return e.csize > size;
	if (e.method != Z_DEFLATED) return false;
	uint64_t at = e.local + sizeof(local) + get_le16(local + 26) + get_le16(local + 28);
	const uint64_t end = at + e.csize;
	z_stream z = {};
	if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
	std::vector<unsigned char> in(size_t(64) << 10), out(size_t(64) << 10);
	uint64_t made = 0;
	int zr = Z_OK;
	while (made <= size && zr == Z_OK) {
		if (z.avail_in == 0) {
			const size_t m = static_cast<size_t>(std::min<uint64_t>(in.size(), end - at));
			if (m == 0 || !pread_all(src, in.data(), m, at)) break;
			at += m;
			z.next_in = in.data();
			z.avail_in = static_cast<uInt>(m);
		}
		z.next_out = out.data();
		z.avail_out = static_cast<uInt>(out.size());
		zr = inflate(&z, Z_NO_FLUSH);
		made += out.size() - z.avail_out;
	}
	inflateEnd(&z);
	return made > size;
}

const uint64_t kMaxLinkText = 4096;      // PATH_MAX: longer link texts cannot be made
// AppleDouble data kept in memory; a larger resource fork could not be stored
// as a user attribute here anyway (their values are at most 64 KiB).
const uint64_t kMaxAppleDouble = uint64_t(1) << 20;

// ---- an entry's bytes, read and checked ----

// Reads the current entry in pieces, from minizip or, for zip64 records,
// from the archive itself, checking its length and CRC at the end. Lines are
// those of the caller's steps: open, buffer, read, close.
class entry_stream {
public:
	entry_stream(unzFile zf, const unz_file_info64& info, const int lines[4]) : zf_(zf), lines_(lines)
	{
		if (tl_zip64 && tl_zip64->entry.is64) {
			z64_ = &tl_zip64->entry;
			src_ = tl_zip64->src;
		}
		want_ = z64_ ? z64_->usize : info.uncompressed_size;
	}
	~entry_stream()
	{
		if (inflating_) inflateEnd(&z_);
		if (open_ && !z64_) unzCloseCurrentFile(zf_);
	}
	entry_stream(const entry_stream&) = delete;
	entry_stream& operator=(const entry_stream&) = delete;

	uint64_t size() const { return want_; }

	int open()
	{
		// The data at the start of an archive taken as it arrived are gone:
		// only the entry that came there may stand there.
		if (at_archive_start(zf_)) return fail_at(lines_[0], UNZ_BADZIPFILE);
		if (!z64_) {
			int err = unzOpenCurrentFile(zf_);
			if (err != UNZ_OK) return fail_at(lines_[0], err);
			open_ = true;
			return 0;
		}
		unsigned char local[30];
		if ((z64_->flags & 1) || (z64_->method != 0 && z64_->method != Z_DEFLATED) ||
		    !pread_all(src_, local, sizeof(local), z64_->local) || get_le32(local) != 0x04034b50)
			return fail_at(lines_[0], UNZ_BADZIPFILE);
		data_at_ = z64_->local + sizeof(local) + get_le16(local + 26) + get_le16(local + 28);
		crc_ = crc32(0L, Z_NULL, 0);
		if (z64_->method == Z_DEFLATED) {
			if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return fail_at(lines_[0], UNZ_INTERNALERROR);
			inflating_ = true;
			in_.resize(kPiece);
		}
		open_ = true;
		return 0;
	}

	// Up to n bytes of the entry into buf: the count, 0 at its end (or when
	// the data runs out early), -1 on a damaged stream.
	long read(char* buf, size_t n)
	{
		n = static_cast<size_t>(std::min<uint64_t>(n, want_ - got_));
		if (n == 0) return 0;
		long r = z64_ ? read_z64(reinterpret_cast<unsigned char*>(buf), n)
		              : unzReadCurrentFile(zf_, buf, static_cast<unsigned>(n));
		if (r > 0) got_ += static_cast<uint64_t>(r);
		return r < 0 ? -1 : r;
	}

	// After the last read: the entry held its whole size and its CRC matches.
	int finish()
	{
		if (got_ < want_) return fail_at(lines_[2], err_zip_read);
		int err = 0;
		open_ = false;
		if (z64_) err = crc_ != z64_->crc ? UNZ_CRCERROR : 0;
		else err = unzCloseCurrentFile(zf_);  // checks the CRC
		if (err == UNZ_CRCERROR && tl_zip64 &&
		    runs_past(tl_zip64->src, z64_ ? *z64_ : central_record(zf_, tl_zip64->src), want_))
			return fail_at(lines_[2], err_zip_read);  // more data than its stated size
		return err == UNZ_OK ? 0 : fail_at(lines_[3], err);
	}

	// Reads the whole entry into out; for small entries only.
	int read_all(std::string& out)
	{
		out.clear();
		std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(want_, kPiece)) + 1);
		for (;;) {
			long n = read(piece.data(), piece.size());
			if (n <= 0) break;
			out.append(piece.data(), static_cast<size_t>(n));
		}
		return finish();
	}

private:
	long read_z64(unsigned char* out, size_t n)
	{
		uint64_t stored = std::min(z64_->csize, z64_->usize);
		long r = 0;
		if (z64_->method == 0) {
			n = static_cast<size_t>(std::min<uint64_t>(n, stored - read_));
			if (n == 0 || !pread_all(src_, out, n, data_at_ + read_)) return 0;
			read_ += n;
			r = static_cast<long>(n);
		} else {
			z_.next_out = out;
			z_.avail_out = static_cast<uInt>(n);
			while (z_.avail_out == n && !ended_) {
				if (z_.avail_in == 0) {
					size_t m = static_cast<size_t>(std::min<uint64_t>(in_.size(), z64_->csize - read_));
					if (m == 0 || !pread_all(src_, in_.data(), m, data_at_ + read_)) break;
					read_ += m;
					z_.next_in = in_.data();
					z_.avail_in = static_cast<uInt>(m);
				}
				int zr = inflate(&z_, Z_NO_FLUSH);
				if (zr == Z_STREAM_END) ended_ = true;
				else if (zr != Z_OK && zr != Z_BUF_ERROR) return -1;
			}
			r = static_cast<long>(n - z_.avail_out);
		}
		crc_ = crc32(crc_, out, static_cast<uInt>(r));
		return r;
	}

	unzFile zf_;
	const int* lines_;
	const zip64_entry* z64_ = nullptr;
	zip_source src_;
	uint64_t want_ = 0, got_ = 0, read_ = 0, data_at_ = 0;
	bool open_ = false, inflating_ = false, ended_ = false;
	uLong crc_ = 0;
	z_stream z_ = {};
	std::vector<unsigned char> in_;
};

// Streams the open entry into the temporary file; codes and lines as the
// caller's steps (read 20002, close CRC, write line given).
int stream_entry(entry_stream& in, temp_out& out, int write_line)
{
	// Small entries, the usual case, need no piece of the full size.
	const size_t size = static_cast<size_t>(std::min<uint64_t>(kThreadPiece, in.size() + 1));
	char* piece = thread_buffer(0, size);
	if (!piece) return fail_at(write_line, ENOMEM);
	entry_signer signer(out.dest());
	bool first = true;
	for (;;) {
		long n = in.read(piece, size);
		if (n <= 0) break;
		if (!within_bound(static_cast<uint64_t>(n))) return fail_at(write_line, err_archive_too_big);
		signer.add(piece, static_cast<size_t>(n));
		if (int err = write_all(out.fd(), piece, static_cast<size_t>(n))) return fail_at(write_line, err);
		if (first) crash_point("extract-piece", out.dest());
		first = false;
		if (cancelled()) return fail_at(write_line, ECANCELED);
	}
	if (int err = in.finish()) return err;
	if (int err = signer.check()) return fail_at(write_line, err);
	return 0;
}

// ---- modes and dates ----

// The mode a zip entry's file ends with: 0755 for executables, else its
// stored Unix mode; false when it keeps the mode it was created with. A
// DOS-only attribute word carries no permissions, and mode 0 would lock the
// user out of the file.
bool entry_mode(const unz_file_info64& info, int flags, mode_t& mode)
{
	if (flags & extract_executable) {
		mode = 0755;
		return true;
	}
	if (info.external_fa != 0 && (info.external_fa >> 16) != 0) {
		mode = static_cast<mode_t>((info.external_fa >> 16) & 0777);
		return true;
	}
	return false;
}

// The local date of an entry as a time. mktime looks at the zone file on
// every call, so each thread keeps the start of the hours it has met; an
// hour whose offset changes within it is asked of mktime as it is.
time_t local_time_of(const tm_unz& d)
{
	struct tm t = {};
	t.tm_sec = static_cast<int>(d.tm_sec);
	t.tm_min = static_cast<int>(d.tm_min);
	t.tm_hour = static_cast<int>(d.tm_hour);
	t.tm_mday = static_cast<int>(d.tm_mday);
	t.tm_mon = static_cast<int>(d.tm_mon);
	t.tm_year = static_cast<int>(d.tm_year) - 1900;
	t.tm_isdst = -1;
	const bool plain = d.tm_sec < 60 && d.tm_min < 60 && d.tm_hour < 24 && d.tm_mday >= 1 && d.tm_mday <= 31 &&
	                   d.tm_mon < 12 && d.tm_year >= 1900 && d.tm_year < 3000;
	if (!plain) return mktime(&t);
	const long long key = ((static_cast<long long>(d.tm_year) * 12 + d.tm_mon) * 32 + d.tm_mday) * 24 + d.tm_hour;
	thread_local std::unordered_map<long long, time_t> hours;
	auto it = hours.find(key);
	if (it == hours.end()) {
		struct tm h = t;
		h.tm_min = h.tm_sec = 0;
		time_t start = mktime(&h);
		struct tm a = {}, b = {};
		const time_t end = start + 3599;
		if (start == static_cast<time_t>(-1) || !localtime_r(&start, &a) || !localtime_r(&end, &b) ||
		    a.tm_gmtoff != b.tm_gmtoff || a.tm_hour != static_cast<int>(d.tm_hour))
			start = static_cast<time_t>(-1);  // not one plain hour: no shortcut
		if (hours.size() > 4096) hours.clear();
		it = hours.emplace(key, start).first;
	}
	if (it->second == static_cast<time_t>(-1)) return mktime(&t);
	return it->second + t.tm_min * 60 + t.tm_sec;
}

// Mode and dates of a zip entry on the open temporary file; lines 1325, 1330.
// made_mode: the mode the file was created with, when it was not the entry's.
int restore_mode_and_dates(const temp_out& out, const unz_file_info64& info, int flags, int made_mode = -1)
{
	const int fd = out.fd();
	int err = 0;
	mode_t mode = 0;
	if (entry_mode(info, flags, mode) && (!out.mode_set() || (made_mode >= 0 && mode != (mode_t)made_mode)) &&
	    fchmod(fd, mode) != 0)
		err = fail_at(1325, errno);
	if (!err && info.external_fa != 0) {
		time_t when = local_time_of(info.tmu_date);
		struct timespec times[2];
		times[0].tv_sec = times[1].tv_sec = when;
		times[0].tv_nsec = times[1].tv_nsec = 0;
		if (when == static_cast<time_t>(-1)) err = fail_at(1330, EINVAL);
		else if (futimens(fd, times) != 0) err = fail_at(1330, errno);
	}
	return err;
}

// ---- regular entries, resource forks and links, put in place ----

// The data file of an AppleDouble entry's relative name: the name without
// its last "._"; empty when it holds none (such entries carry nothing).
std::string fork_data_name(const std::string& rel)
{
	size_t pos = rel.rfind("._");
	if (pos == std::string::npos) return std::string();
	return rel.substr(0, pos) + rel.substr(pos + 2);
}

// Writes the current regular-file entry under a temporary name beside path,
// with its mode and dates; out holds it, not yet renamed into place, so that
// its AppleDouble entry can still be applied.
// unzip_regular for the entry taken as it arrived: its file is written already.
int adopt_regular(arrived_entry& a, const std::string& path, const unz_file_info64& info, int flags, temp_out& out)
{
	static const int lines[4] = {1301, 1304, 1306, 1308};
	int err = 0;
	if (!arrived_matches(a, path, info)) err = fail_at(lines[0], UNZ_BADZIPFILE);
	else if (past_bound(a.usize)) err = fail_at(1313, err_archive_too_big);
	else if (a.err) err = fail_at(a.line, a.err);
	else if (a.out.path().empty()) err = fail_at(1313, EIO);  // dropped, yet not refused now
	else err = arrived_data_check(a, lines);
	if (!err && !within_bound(a.made)) err = fail_at(1321, err_archive_too_big);
	if (!err && a.signer) {
		if (int rc = a.signer->check()) err = fail_at(1321, rc);
	}
	if (!err) {
		out.take_from(a.out);
		// Its folder was opened when its first bytes came: a folder moved
		// meanwhile takes nothing of it.
		if (int rc = out.find_folder_again()) err = fail_at(1313, rc);
	}
	if (!err) {
		crash_point("extract-written", out.dest());
		err = restore_mode_and_dates(out, info, flags, (int)a.made_mode);
	}
	if (!err) {
		if (int rc = out.close_file()) err = fail_at(1321, rc);
	}
	if (err) {
		a.out.discard();
		out.discard();
		xer << "Zip to file failed with error " << err << ". file = " << sErrFile << " line = " << sErrLine
		    << ". inFile=" << path << ".\n";
	}
	return err;
}

int unzip_regular(unzFile zf, const std::string& path, const unz_file_info64& info, int flags, temp_out& out)
{
	static const int lines[4] = {1301, 1304, 1306, 1308};
	if (arrived_entry* a = arrived_here(zf)) return adopt_regular(*a, path, info, flags, out);
	entry_stream in(zf, info, lines);
	int err = in.open();
	// A stated size past the bound is refused before a byte is written.
	if (!err && past_bound(in.size()))
		err = fail_at(1313, err_archive_too_big);
	if (!err) {
		mode_t mode = 0666;
		entry_mode(info, flags, mode);
		if (int rc = out.create_file(path, mode)) err = fail_at(1313, rc);
	}
	if (!err) err = stream_entry(in, out, 1321);
	if (!err) crash_point("extract-written", out.dest());
	if (!err) err = restore_mode_and_dates(out, info, flags);
	if (!err) {
		if (int rc = out.close_file()) err = fail_at(1321, rc);
	}
	if (err) {
		out.discard();
		xer << "Zip to file failed with error " << err << ". file = " << sErrFile << " line = " << sErrLine
		    << ". inFile=" << path << ".\n";
	}
	return err;
}

// Renames a finished file into place; line 1313 as its creation.
int commit_regular(temp_out& out)
{
	if (out.path().empty()) return 0;
	int rc = out.commit();
	if (rc) {
		fail_at(1313, rc);
		xer << "Zip to file failed with error " << rc << ". file = " << sErrFile << " line = " << sErrLine
		    << ". inFile=" << out.dest() << ".\n";
		out.discard();
	}
	return rc;
}

// Applies AppleDouble data to the file at target; data is what was kept of
// the entry (at most kMaxAppleDouble bytes), size its full length.
int apply_apple_double(const std::string& target, const std::string& path, const std::string& data, uint64_t size)
{
	int err = 0;
	const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
	const uint64_t kept = data.size();
	const unsigned char* finfo = nullptr;
	const unsigned char* fork = nullptr;
	uint64_t fork_len = 0;
	bool fork_beyond = false;
	if (kept < 26 || memcmp(d, kAppleHeader, sizeof(kAppleHeader)) != 0) {
		err = fail_at(1459, err_zip_rsrc_header);
	} else {
		int16_t count = static_cast<int16_t>((d[24] << 8) | d[25]);
		if (count > 0 && 26 + 12 * uint64_t(count) > kept) err = fail_at(1459, err_zip_rsrc_header);
		for (int i = 0; !err && i < count; ++i) {
			const unsigned char* e = d + 26 + 12 * i;
			uint32_t id = get_be32(e), off = get_be32(e + 4), len = get_be32(e + 8);
			bool used = (id == 9 && len == 32) || id == 2;
			if (used && uint64_t(off) + len > size) {
				err = fail_at(1459, err_zip_rsrc_header);  // data lies beyond the entry
			} else if (id == 9 && len == 32) {
				finfo = uint64_t(off) + len <= kept ? d + off : nullptr;
			} else if (id == 2) {
				fork_beyond = uint64_t(off) + len > kept;
				fork = fork_beyond ? nullptr : d + off;
				fork_len = len;
			}
		}
	}
	if (err == 0) {
		struct stat st;
		if (lstat(target.c_str(), &st) != 0) return 0;  // the data entry must come first
		if (S_ISLNK(st.st_mode)) {
			xer << "WARNING: the resource fork and Finder information of the link " << path
			    << " were not restored: a link carries none.\n";
			return 0;
		}
		if (finfo) {
			// The first 16 bytes (type, creator, flags, location, reserved) are
			// kept as stored, big-endian; the extended 16 are not applied.
			unsigned char rec[32] = {};
			memcpy(rec, finfo, 16);
			int rc = plat_write_fork(target, plat_finfo_attr, rec, sizeof(rec));
			if (rc && plat_fork_unsupported(rc)) {
				xer << "WARNING: the Finder information of " << path << " could not be stored here (error " << rc
				    << ").\n";
			} else if (rc) {
				err = fail_at(1440, rc);
			}
		}
		if (!err && fork_len > 0) {
			int rc = fork_beyond ? E2BIG : plat_write_fork(target, plat_rsrc_attr, fork, static_cast<size_t>(fork_len));
			if (rc && plat_fork_unsupported(rc)) {
				xer << "WARNING: the resource fork of " << path << " (" << fork_len
				    << " bytes) could not be stored here (error " << rc << ").\n";
			} else if (rc) {
				err = fail_at(1452, rc);
			}
		}
	}
	return err;
}

// The resource-fork step; target is where the data file stands now (its
// temporary name while it waits to be renamed).
int unzip_resource_fork_at(unzFile zf, const std::string& rf_path, const unz_file_info64& info,
                           const std::string* target)
{
	static const int lines[4] = {1386, 1389, 1391, 1393};
	size_t dot = rf_path.rfind("._");
	if (dot == std::string::npos) return 0;  // names no data file
	std::string path = rf_path.substr(0, dot) + rf_path.substr(dot + 2);

	entry_stream in(zf, info, lines);
	std::string data;
	int err = in.open();
	if (!err) {
		// Only the start is kept; the rest is read through for its checks.
		std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(kPiece, in.size() + 1)));
		for (;;) {
			long n = in.read(piece.data(), piece.size());
			if (n <= 0) break;
			uint64_t room = kMaxAppleDouble - std::min<uint64_t>(kMaxAppleDouble, data.size());
			data.append(piece.data(), static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(n))));
		}
		err = in.finish();
	}
	if (!err) err = apply_apple_double(target ? *target : path, path, data, in.size());
	if (err)
		xer << "Unzip RF failed with error " << err << ". file = " << sErrFile << " line = " << sErrLine
		    << ". inFile=" << path << ".\n";
	return err;
}

}  // namespace

int unzip_symlink(unzFile zf, const std::string& path, const unz_file_info64& info)
{
	static const int lines[4] = {1261, 1264, 1266, 1268};
	std::string text;
	int err = 0;
	if (arrived_entry* a = arrived_here(zf)) {
		// Its bytes were kept as they came when they could be a link's text.
		a->out.discard();
		if (!arrived_matches(*a, path, info)) err = fail_at(lines[0], UNZ_BADZIPFILE);
		else if (a->usize >= kMaxLinkText || !a->keep_text) err = fail_at(lines[1], ENAMETOOLONG);
		else err = arrived_data_check(*a, lines);
		if (!err) text.swap(a->text);
	} else {
		entry_stream in(zf, info, lines);
		err = in.open();
		// A link's text is a path: a record claiming more cannot be a link.
		if (!err && in.size() >= kMaxLinkText) err = fail_at(lines[1], ENAMETOOLONG);
		if (!err) err = in.read_all(text);
	}
	if (!err) {
		// A link is signed by its text.
		entry_signer signer(path);
		signer.add(text.data(), text.size());
		if (int rc = signer.check()) err = fail_at(1276, rc);
	}
	if (!err) {
		temp_out out;
		// Into a copy the link rule refuses these as leading out, with its line.
		if (!beneath_copy_now() && (text.empty() || text.find('\0') != std::string::npos)) err = fail_at(1276, EINVAL);
		else if (int rc = out.create_link(path, text)) err = fail_at(1276, rc);
		else if (int rc2 = out.commit()) err = fail_at(1276, rc2);
		else crash_point("link-made", path);
	}
	if (err)
		xer << "Zip to symlink failed with error " << err << ". file = " << sErrFile << " line = " << sErrLine
		    << ". inFile=" << path << ".\n";
	return err;
}

int unzip_resource_fork(unzFile zf, const std::string& rf_path, const unz_file_info64& info)
{
	return unzip_resource_fork_at(zf, rf_path, info, nullptr);
}

namespace {

// ---- reading an archive through a descriptor ----

// An archive read through a descriptor it does not own: an archive of up to
// one window is read whole with one system call, a larger one a window at a
// time, so that minizip's many small reads and seeks cost none.
struct fd_reader {
	static constexpr size_t kWindow = kThreadPiece;
	int fd = -1;
	bool sized = false;
	uint64_t size = 0, pos = 0, win_at = 0;
	size_t win_len = 0;
	char* win = nullptr;  // the thread's kept window buffer
	const sparse_bytes* sparse = nullptr;  // an archive held in part: read from there
	int error = 0;

	// Fills the window with bytes from at on; false on a read error.
	bool fill(uint64_t at)
	{
		if (!win) win = thread_buffer(1, kWindow);
		if (!win) return fail(ENOMEM);
		if (!sized) {
			// The first read tells the size of a small archive by coming back short.
			size_t got = 0;
			while (got < kWindow) {
				const size_t ask = kWindow - got;
				ssize_t r = pread(fd, win + got, ask, static_cast<off_t>(got));
				if (r < 0 && errno == EINTR) continue;
				if (r < 0) return fail(errno);
				got += static_cast<size_t>(r);
				if (static_cast<size_t>(r) < ask) break;  // a regular file reads short only at its end
			}
			win_at = 0;
			win_len = got;
			sized = true;
			size = got;
			if (got == kWindow) {
				struct stat st;
				if (fstat(fd, &st) != 0) return fail(errno);
				size = static_cast<uint64_t>(st.st_size);
			}
			if (at < win_len || size <= kWindow) return true;
		}
		if (at >= size) {
			win_at = at;
			win_len = 0;
			return true;
		}
		const uint64_t start = size <= kWindow ? 0 : at;
		const size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, size - start));
		if (!pread_all(zip_source{fd, nullptr, 0}, win, len, start)) return fail(EIO);
		win_at = start;
		win_len = len;
		return true;
	}
	bool fail(int e)
	{
		error = e;
		return false;
	}
	size_t read(char* out, size_t n)
	{
		if (sparse) {
			n = pos >= size ? 0 : static_cast<size_t>(std::min<uint64_t>(n, size - pos));
			sparse_read(*sparse, size, out, n, pos);
			pos += n;
			return n;
		}
		size_t done = 0;
		while (done < n) {
			if (!sized || pos < win_at || pos >= win_at + win_len) {
				if (sized && pos >= size) break;
				if (!fill(pos) || win_len == 0) break;
				if (pos < win_at || pos >= win_at + win_len) break;
			}
			const size_t off = static_cast<size_t>(pos - win_at);
			const size_t m = std::min(n - done, win_len - off);
			memcpy(out + done, win + off, m);
			done += m;
			pos += m;
		}
		return done;
	}

	static voidpf ZCALLBACK open_cb(voidpf, const void* reader, int) { return const_cast<void*>(reader); }
	static uLong ZCALLBACK read_cb(voidpf, voidpf s, void* buf, uLong n)
	{
		return static_cast<uLong>(static_cast<fd_reader*>(s)->read(static_cast<char*>(buf), n));
	}
	static uLong ZCALLBACK write_cb(voidpf, voidpf, const void*, uLong) { return 0; }
	static ZPOS64_T ZCALLBACK tell_cb(voidpf, voidpf s) { return static_cast<fd_reader*>(s)->pos; }
	static long ZCALLBACK seek_cb(voidpf, voidpf s, ZPOS64_T off, int origin)
	{
		fd_reader* r = static_cast<fd_reader*>(s);
		if (origin == ZLIB_FILEFUNC_SEEK_END && !r->sized && !r->fill(0)) return -1;
		uint64_t base = origin == ZLIB_FILEFUNC_SEEK_CUR ? r->pos : origin == ZLIB_FILEFUNC_SEEK_END ? r->size : 0;
		r->pos = base + off;
		return 0;
	}
	static int ZCALLBACK close_cb(voidpf, voidpf) { return 0; }
	static int ZCALLBACK error_cb(voidpf, voidpf s) { return static_cast<fd_reader*>(s)->error; }
};

int zip_extract(const zip_source& src, const std::string& zip, const std::string& out_dir_in, std::string* name_io,
                int use_name, int flags);

int zip_fd_extract(int fd, const std::string& zip, const std::string& out_dir_in, std::string* name_io, int use_name,
                   int flags)
{
	zip_source src;
	src.fd = fd;
	return zip_extract(src, zip, out_dir_in, name_io, use_name, flags);
}

}  // namespace

// ---- the entry points ----

int zip_to_file(const std::string& zip_in, const std::string& out_dir_in, std::string* name_io, int use_name,
                int flags)
{
	std::string zip = zip_in;
	set_path_to_full(zip);
	const int fd = open(zip.c_str(), O_RDONLY | O_CLOEXEC);
	const int err = zip_fd_extract(fd, zip, out_dir_in, name_io, use_name, flags);
	if (fd >= 0) close(fd);
	return err;
}

int zip_to_file_within(const std::string& zip, const std::string& out_dir, std::string* name_io, uint64_t max_bytes)
{
	extract_expect bound;
	bound.max_bytes = max_bytes;
	bound.total_first = true;
	set_extract_expect(&bound);
	const int err = zip_to_file(zip, out_dir, name_io, 0);
	set_extract_expect(nullptr);
	return err;
}

int zip_fd_to_file(int fd, const std::string& zip, const std::string& out_dir, int flags, const beneath_copy* copy)
{
	if (!copy) return zip_fd_extract(fd, zip, out_dir, nullptr, 0, flags);
	beneath_root_scope beneath(*copy);
	return zip_fd_extract(fd, zip, out_dir, nullptr, 0, flags);
}

int zip_mem_to_file(const char* data, size_t size, const std::string& zip, const std::string& out_dir, int flags,
                    const beneath_copy* copy)
{
	zip_source src;
	src.data = data;
	src.size = size;
	if (!copy) return zip_extract(src, zip, out_dir, nullptr, 0, flags);
	beneath_root_scope beneath(*copy);
	return zip_extract(src, zip, out_dir, nullptr, 0, flags);
}

namespace {

// ---- the extraction of every entry ----

int zip_extract(const zip_source& src, const std::string& zip, const std::string& out_dir_in, std::string* name_io,
                int use_name, int flags)
{
	std::string out_dir = out_dir_in;
	set_path_to_full(out_dir);
	expect_begin();

	int err = 0;
	fd_reader reader;
	reader.fd = src.fd;
	if (src.data) {
		// The whole archive is the window.
		reader.win = const_cast<char*>(src.data);
		reader.win_len = static_cast<size_t>(src.size);
		reader.size = src.size;
		reader.sized = true;
	} else if (src.sparse) {
		reader.sparse = src.sparse;
		reader.size = src.size;
		reader.sized = true;
	}
	zlib_filefunc64_def io = {fd_reader::open_cb, fd_reader::read_cb, fd_reader::write_cb, fd_reader::tell_cb,
	                          fd_reader::seek_cb,  fd_reader::close_cb, fd_reader::error_cb, nullptr};
	unzFile zf = src.ok() ? unzOpen2_64(&reader, &io) : nullptr;
	if (!zf) {
		xer << "OK I am about to report that I could not open a zip file for extraction!\n";
		xer << "That incoming file is " << zip << "\n";
		xer << "In c-form, it is " << zip << "\n";
		xer << "The size is " << zip.size() << "\n";
		err = fail_at(1500, err_zip_open);
	} else {
		std::set<std::string> made_links;
		bool first = true;
		// The last regular file, whole but not yet renamed into place: its
		// AppleDouble entry may follow and is applied to it first.
		temp_out pending;
		zip64_state z64;
		z64.src = src;
		tl_zip64 = &z64;
		if (bound_total_first() && past_bound(stated_total(zf, src))) {
			xer << "Zip to file refused " << zip << ": its entries would unpack past the bound.\n";
			err = fail_at(1313, err_archive_too_big);
		}
		int walk = err ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zf);
		while (walk == UNZ_OK) {
			unz_file_info64 info;
			char name_buf[kMaxEntryName + 1];
			walk = unzGetCurrentFileInfo64(zf, &info, name_buf, sizeof(name_buf), nullptr, 0, nullptr, 0);
			if (walk != UNZ_OK) {
				xer << "unzGetCurrentFileInfo err != UNZ_OK! err=" << walk << "\n";
				break;
			}
			z64.entry = info.size_file_extra ? central_record(zf, z64.src) : zip64_entry();
			if (z64.entry.is64) {
				info.uncompressed_size = z64.entry.usize;
				info.compressed_size = z64.entry.csize;
			}
			int entry_err = 0;
			std::string name;
			if (info.size_filename > kMaxEntryName) {
				// Never written under a cut-off name.
				name.assign(name_buf, kMaxEntryName);
				xer << "Zip to file refused the entry " << name << "...: its name is " << info.size_filename
				    << " bytes long.\n";
				entry_err = commit_regular(pending);
				if (!entry_err) entry_err = fail_at(1516, ENAMETOOLONG);
			} else {
				name.assign(name_buf, info.size_filename);
				const std::string rel = use_name && name_io ? *name_io : name;
				const std::string out_path = out_dir + rel;
				if (name_io && first) *name_io = name;
				const bool is_apple = name.compare(0, 8, "__MACOSX") == 0;
				const bool is_folder = !name.empty() && name.back() == '/';
				const uint32_t mode = static_cast<uint32_t>(info.external_fa >> 16);

				// An AppleDouble entry belongs to its data file.
				const std::string makes =
				    is_folder  ? out_dir + name
				    : is_apple ? out_dir + fork_data_name(name.size() > 9 ? name.substr(9) : std::string())
				               : out_path;
				const bool skipped = skip_unlisted(makes, name);
				const bool fork_of_pending = is_apple && !is_folder && !pending.path().empty() && makes == pending.dest();
				if (!fork_of_pending && !skipped) entry_err = commit_regular(pending);
				if (skipped) {
					// not the file the caller lists
				} else if (entry_err) {
					// the file before this entry could not be put in place
				} else if (is_folder) {
					// Folders keep their stored names, also with use_name.
					if (!is_apple) {
						if (escapes_folder(name, made_links) || leaves_root(out_dir + name)) {
							entry_err = refuse_entry(name, out_dir, 1520);
						} else {
							const beneath_copy* copy = beneath_copy_now();
							int r = copy ? beneath_mkdir(*copy, out_dir + name) : make_folder(out_dir + name);
							if (r != 0 && r != EEXIST && r != -48) entry_err = r;
						}
					}
				} else if (is_apple) {
					std::string data_rel = fork_data_name(name.size() > 9 ? name.substr(9) : std::string());
					if (data_rel.empty()) {
						xer << "WARNING: the entry " << name << " names no data file and was skipped.\n";
					} else if (escapes_folder(data_rel, made_links) || leaves_root(out_dir + data_rel)) {
						entry_err = refuse_entry(name, out_dir, 1520);
					} else {
						entry_err = unzip_resource_fork_at(zf, out_dir + name.substr(9), info,
						                                   fork_of_pending ? &pending.path() : nullptr);
						if (entry_err) pending.discard();
					}
				} else if (escapes_folder(rel, made_links)) {
					entry_err = refuse_entry(name, out_dir, 1520);
				} else if (rel.empty()) {
					// Would name the output folder itself.
					xer << "Zip to file refused an entry without a name.\n";
					entry_err = fail_at(1520, EINVAL);
				} else if ((mode & 0xA000) == 0xA000) {
					entry_err = unzip_symlink(zf, out_path, info);
					if (!entry_err) made_links.insert(link_key(rel));
					if (entry_err == err_archive_escape) refuse_entry(name, out_dir, 1520);  // through a link out of the copy
				} else {
					entry_err = unzip_regular(zf, out_path, info, flags, pending);
					made_links.erase(link_key(rel));  // a file now stands where a link was
					if (entry_err == err_archive_escape) refuse_entry(name, out_dir, 1520);  // through a link out of the copy
				}
			}
			first = false;
			if (entry_err) {
				xer << "UNZIP zip_to_file failed with err=" << entry_err << "\n";
				err = fail_at(1539, entry_err);
				break;
			}
			walk = unzGoToNextFile(zf);
		}
		if (!err) {
			int rc = commit_regular(pending);
			if (rc) {
				xer << "UNZIP zip_to_file failed with err=" << rc << "\n";
				err = fail_at(1539, rc);
			}
		}
		pending.discard();
		if (!err && walk != UNZ_OK && walk != UNZ_END_OF_LIST_OF_FILE) err = fail_at(1550, walk);
		tl_zip64 = nullptr;
		unzClose(zf);
	}
	err = expect_end(err);
	if (err)
		xer << "Zip to file failed with error err = " << err << ". file = " << sErrFile << " line = " << sErrLine
		    << ". zip_file=" << zip << ", out_dir=" << out_dir_in << ".\n";
	return err;
}

}  // namespace

// ---- an archive taken as it arrives ----

namespace {
// Inflated bytes gathered for one write.
const size_t kArrivingPiece = size_t(128) << 10;
}  // namespace

struct zip_arriving::state {
	uint64_t length = 0, fed = 0;
	std::string out_dir;
	int flags = 0;
	beneath_copy copy;
	extract_expect want;
	std::string head;  // the first entry's local header
	std::string tail;  // all that follows its data
	uint64_t data_at = 0, data_end = 0;
	bool data_done = false;
	bool inflating = false;
	bool wrote = false;
	z_stream z = {};
	char* piece = nullptr;  // inflated bytes not yet written: the thread's kept buffer
	size_t piece_len = 0;
	arrived_entry entry;

	~state()
	{
		if (inflating) inflateEnd(&z);
	}

	// The first bytes: the local header read, the entry's file made.
	bool start(const char* p, size_t n);
	void drop(int line, int err)
	{
		if (!entry.err) {
			entry.err = err;
			entry.line = line;
		}
		entry.out.discard();
	}
	// Whether the data are read at all: for its file, or as a link's text.
	bool wanted() const { return !entry.out.path().empty() || entry.keep_text; }
	// n bytes of the entry, as inflated: counted, signed, and the part
	// within its size kept for writing; the number kept.
	size_t accept(const char* p, size_t n)
	{
		arrived_entry& a = entry;
		const size_t k = static_cast<size_t>(std::min<uint64_t>(n, a.usize - a.made));
		if (k < n) a.past = true;
		a.crc_made = crc32(a.crc_made, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(k));
		if (a.signer) a.signer->add(p, k);
		if (a.keep_text) a.text.append(p, k);
		a.made += k;
		return k;
	}
	void write(const char* p, size_t n)
	{
		if (n == 0 || entry.out.path().empty()) return;
		if (int rc = write_all(entry.out.fd(), p, n)) {
			drop(1321, rc);
			return;
		}
		if (!wrote) crash_point("extract-piece", entry.dest);
		wrote = true;
	}
	void flush()
	{
		write(piece, piece_len);
		piece_len = 0;
	}
	void take_data(const char* p, size_t n);
	void end_data()
	{
		data_done = true;
		flush();
		if (inflating) inflateEnd(&z);
		inflating = false;
	}
};

bool zip_arriving::state::start(const char* p, size_t n)
{
	const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
	if (n < 30 || get_le32(u) != 0x04034b50) return false;
	const uint16_t gp = get_le16(u + 6), method = get_le16(u + 8);
	const uint32_t crc = get_le32(u + 14), csize = get_le32(u + 18), usize = get_le32(u + 22);
	const size_t name_len = get_le16(u + 26), extra_len = get_le16(u + 28);
	const size_t header = 30 + name_len + extra_len;
	// Only a plain file's entry: sizes in its header, unencrypted, stored or deflated.
	if (n < header || (gp & 1) || (gp & 8) || (method != 0 && method != Z_DEFLATED) || csize == 0xffffffffu ||
	    usize == 0xffffffffu || (method == 0 && csize != usize) || name_len == 0 || name_len > kMaxEntryName)
		return false;
	const std::string name(p + 30, name_len);
	if (name.back() == '/' || name.compare(0, 8, "__MACOSX") == 0 || name.find('\0') != std::string::npos) return false;
	data_at = header;
	data_end = header + uint64_t(csize);
	if (data_end > length || length - data_end < 22 || length - data_end > zip_arriving_tail_most) return false;
	head.assign(p, header);
	tail.reserve(static_cast<size_t>(length - data_end));

	arrived_entry& a = entry;
	a.method = method;
	a.crc = crc;
	a.csize = csize;
	a.usize = usize;
	a.dest = out_dir + name;
	a.crc_made = crc32(0L, Z_NULL, 0);
	// Made by the rules the extraction applies to it again at the end.
	set_extract_expect(&want);
	beneath_root_scope beneath(copy);
	expect_begin();
	const std::set<std::string> no_links;
	if (escapes_folder(name, no_links) || leaves_root(a.dest)) {
		drop(1520, err_archive_escape);
	} else if (!want.path.empty() && a.dest != want.path) {
		// Not the listed file: the extraction skips it.
	} else if (past_bound(usize)) {
		drop(1313, err_archive_too_big);
	} else {
		a.keep_text = usize < kMaxLinkText;
		a.made_mode = (flags & extract_executable) ? 0755 : 0644;
		if (int rc = a.out.create_file(a.dest, a.made_mode)) drop(1313, rc);
		else a.signer.reset(new entry_signer(a.dest));
	}
	set_extract_expect(nullptr);
	if (wanted() && method == Z_DEFLATED) {
		if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
			drop(1321, ENOMEM);
			a.keep_text = false;
		} else {
			inflating = true;
		}
	}
	if (inflating && !(piece = thread_buffer(0, kArrivingPiece))) {
		drop(1321, ENOMEM);
		a.keep_text = false;
	}
	return true;
}

void zip_arriving::state::take_data(const char* p, size_t n)
{
	arrived_entry& a = entry;
	if (!wanted() || a.damaged) return;
	if (!inflating) {
		// Stored: written from where it arrived.
		write(p, accept(p, n));
		return;
	}
	z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
	z.avail_in = static_cast<uInt>(n);
	do {
		const size_t room = kArrivingPiece - piece_len;
		z.next_out = reinterpret_cast<Bytef*>(piece + piece_len);
		z.avail_out = static_cast<uInt>(room);
		const int zr = inflate(&z, Z_NO_FLUSH);
		piece_len += accept(piece + piece_len, room - z.avail_out);
		if (piece_len == kArrivingPiece || (a.past && piece_len > 0)) flush();
		if (zr == Z_STREAM_END) break;  // what follows in its data is not read, as a reader would not
		if (zr == Z_BUF_ERROR && z.avail_out > 0) break;
		if (zr != Z_OK && zr != Z_BUF_ERROR) {
			a.damaged = true;
			break;
		}
	} while ((z.avail_in > 0 || z.avail_out == 0) && wanted());
}

zip_arriving::zip_arriving(uint64_t length, const std::string& out_dir, int flags, const beneath_copy& copy,
                           const extract_expect& expect)
    : s_(new state)
{
	s_->length = length;
	s_->out_dir = out_dir;
	set_path_to_full(s_->out_dir);
	s_->flags = flags;
	s_->copy = copy;
	s_->want = expect;
}

zip_arriving::~zip_arriving() { delete s_; }

bool zip_arriving::feed(const char* data, size_t n)
{
	state& s = *s_;
	if (s.fed == 0 && !s.start(data, n)) return false;
	const uint64_t at = s.fed;
	const uint64_t end = std::min<uint64_t>(at + n, s.length);
	s.fed = at + n;
	if (!s.data_done && at < s.data_end) {
		const uint64_t from = std::max(at, s.data_at), to = std::min(end, s.data_end);
		if (to > from) s.take_data(data + (from - at), static_cast<size_t>(to - from));
	}
	if (!s.data_done && s.fed >= s.data_end) s.end_data();
	if (end > s.data_end) {
		const uint64_t from = std::max(at, s.data_end);
		s.tail.append(data + (from - at), static_cast<size_t>(end - from));
	}
	return true;
}

int zip_arriving::finish(const std::string& zip)
{
	state& s = *s_;
	if (!s.data_done) s.end_data();
	int err = 0;
	if (s.fed != s.length || s.head.empty()) {
		xer << "Zip to file failed: " << zip << " came with " << s.fed << " of its " << s.length << " bytes.\n";
		err = fail_at(1500, err_zip_open);
	} else {
		sparse_bytes sp;
		sp.head = s.head.data();
		sp.head_len = s.head.size();
		sp.tail = s.tail.data();
		sp.tail_len = s.tail.size();
		zip_source src;
		src.sparse = &sp;
		src.size = s.length;
		set_extract_expect(&s.want);
		tl_arrived = &s.entry;
		{
			beneath_root_scope beneath(s.copy);
			err = zip_extract(src, zip, s.out_dir, nullptr, 0, s.flags);
		}
		tl_arrived = nullptr;
		set_extract_expect(nullptr);
	}
	s.entry.out.discard();
	return err;
}
