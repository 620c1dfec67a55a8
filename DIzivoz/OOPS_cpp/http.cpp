// The polled HTTP/1.1 client that fetches files over up to six transfer slots.
#include "DIzivoz/OOPS_cpp/http.h"

#include <errno.h>
#include <poll.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "DIzivoz/Files/io_utils.h"
#include "DIzivoz/Thread/hl_report.h"
#include "DIzivoz/GenH/hl_globals.h"
#include "DIzivoz/OOPS_cpp/http_names.h"
#include "DIzivoz/OOPS_cpp/http_thread.h"
#include "DIzivoz/Sockets/PCSBSocket.h"
#include "DIzivoz/Sockets/socket_helpers.h"
#include "DIzivoz/UTL/UTL_xtim.h"

http_class http;
std::vector<std::string> gProxyExclude;
thread_local http_thread_context* http_thread = nullptr;

namespace {

const char* const http_src = "DIzivoz/OOPS_cpp/http";
const int err_net_alloc_code = 20009;
const int err_net_no_server_code = 20011;
const char* const product_build_name = "Ventora 9.10r1";

// One receive scratch buffer for every polled transfer: all polling is on
// one thread (a stream thread has its own).
const size_t scratch_size = http_scratch_size;
char scratch[scratch_size];
const size_t file_buffer_size = http_body_memory_most;  // body bytes gathered before each write
std::atomic<unsigned long long> write_ns{0};
std::atomic<unsigned long long> arrived_bytes{0};  // every byte the transfers read, headers and bodies

// File buffers of finished transfers, kept for the next ones: a large block
// allocated and freed per file would make the allocator hand its pages back.
std::vector<std::vector<char>> spare_buffers;

std::vector<std::vector<char>>& spares() { return http_thread ? http_thread->spare : spare_buffers; }

void give_back(std::vector<char>& buf)
{
	if (buf.capacity() == 0) return;
	buf.clear();
	if (spares().size() < 4) spares().push_back(std::move(buf));
	std::vector<char>().swap(buf);
}

long long parse_length(const std::string& v)
{
	// atoi-like: leading blanks, optional sign, digits; anything else gives 0
	return std::strtoll(v.c_str(), nullptr, 10);
}

}  // namespace

// What went wrong with a transfer that ended without its file.
static net_failure describe_failure(down_class& d, bool complete)
{
	net_failure f;
	f.status = d.mStatus > 0 ? d.mStatus : 0;
	f.reason = d.mReason;
	const int sock_err = d.socket_os_error();
	if (d.mTooBig) {
		f.kind = net_fail_too_big;
	} else if (d.mFileError) {
		f.kind = net_fail_local_file;
		f.os_error = d.mError;
	} else if (d.mError == err_net_no_server_code) {
		f.kind = net_fail_no_server;
	} else if (d.mHeadersDone && (d.mStatus < 200 || d.mStatus > 299)) {
		f.kind = net_fail_answer;
	} else if (d.mHeadersDone && !complete && d.mExpected >= 0 && d.mReceived > d.mExpected) {
		f.kind = net_fail_long;
	} else if (d.mHeadersDone && !complete) {
		f.kind = net_fail_short;
		f.os_error = sock_err;
	} else {
		f.kind = net_fail_connection;
		f.os_error = d.mError ? d.mError : sock_err;
	}
	return f;
}

net_failure http_describe_stall(down_class& d)
{
	net_failure f;
	f.status = d.mStatus > 0 ? d.mStatus : 0;
	f.reason = d.mReason;
	if (d.mHeadersDone && (d.mStatus < 200 || d.mStatus > 299))
		f.kind = net_fail_answer;  // an answer came, only not whole
	else if (d.socket_received_release() && !(d.mHeadersDone && d.mExpected == -1))
		f.kind = net_fail_closed;  // without a length, the close is the only end there is
	else
		f.kind = net_fail_stalled;
	return f;
}

// ---- one transfer ------------------------------------------------------------

down_class::down_class(const char* server, unsigned short port, const char* path, bool post,
                       std::map<std::string, std::string>* headers, const char* body, int body_length,
                       const char* local)
    : mSocket(nullptr), mHeadersDone(false), mStatus(0), mFd(-1), mError(0), mFileError(false), mExpected(-1),
      mReceived(0), mLastActivity(http_thread ? 0.0f : xtim.elapsed), mHeaderBytes(0), mLimit(-1), mTooBig(false)
{
	mLocalPath = app_path + (local ? local : "");
	// On a stream thread the proxy is the one the order was given with.
	const bool proxy = http_thread ? http_thread->use_proxy : http.UseProxy(server, port);
	mServerName = server ? server : "";
	mPort = port;
	mConnectPort = !proxy ? port : http_thread ? http_thread->proxy_port : http.ProxyPort(server, port);
	mLookupName = !proxy ? mServerName : http_thread ? http_thread->proxy_host : http.proxy_host;
	const name_answer found = http_names_lookup(mLookupName, true);
	if (found.state == name_failed) not_found();

	// Made in one piece: a request a file, thousands of files a run.
	std::string req;
	req.reserve(256 + (path ? strlen(path) : 0) + (body ? 32 : 0));
	req += post ? "POST " : "GET ";
	if (proxy) {
		req += "http://";
		if (headers) {
			auto h = headers->find("Host");
			if (h != headers->end()) req += h->second;
		}
	}
	for (const char* p = path ? path : ""; *p;) {
		const size_t run = strcspn(p, " ");
		req.append(p, run);
		p += run;
		if (*p == ' ') {
			req += "%20";
			++p;
		}
	}
	req += " HTTP/1.1\r\n";
	if (headers)
		for (const auto& h : *headers) {
			req += h.first;
			req += ": ";
			req += h.second;
			req += "\r\n";
		}
	if (body) req += "Content-Length: " + std::to_string(body_length) + "\r\n";
	req += "\r\n";
	mSendBuf.assign(req.begin(), req.end());
	if (body && body_length > 0) mSendBuf.insert(mSendBuf.end(), body, body + body_length);

	if (found.state == name_found) connect_to(found.address, found.serial);
	mResolving = found.state == name_pending;
}

void down_class::connect_to(unsigned long address, unsigned long long serial)
{
	mAnswerSerial = serial;
	mStatus = -1;
	if (http_thread) {
		// A stream thread makes its own connection, as a plain client does,
		// and sends the request as soon as the connection takes it.
		mSocket = new PCSBSocket(PCSBSocket::one_request_client());
		if (mSocket->GetStatus() == sock_status_error) return;
		mSocket->Connect(address, mConnectPort);
		if (const long sent = mSocket->SendWhileConnecting(mSendBuf.data(), (long)mSendBuf.size()))
			mSendBuf.erase(mSendBuf.begin(), mSendBuf.begin() + sent);
		return;
	}
	// The socket's making, the connect call, and the request when the
	// connection is up at once, go to the dialing helper; mSendBuf stays as
	// it is until the socket leaves connecting.
	mSocket = new PCSBSocket(PCSBSocket::deferred_client());
	mSocket->ConnectAway(address, mConnectPort, mSendBuf.data(), (long)mSendBuf.size());
}

void down_class::not_found()
{
	xer << "Translated server " << mServerName << " to IP addy: 0.0.0.0 and port = " << mPort << "\n";
	mError = err_net_no_server_code;
}

void down_class::forget_address()
{
	http_names_failed(mLookupName, mAnswerSerial);
	mAnswerSerial = 0;
}

void down_class::touch()
{
	if (http_thread)
		http_thread->activity->fetch_add(1, std::memory_order_relaxed);
	else
		mLastActivity = xtim.elapsed;
}

int down_class::socket_status()
{
	if (mSocket) return mSocket->GetStatus();
	return mSocketGone ? mGoneStatus : sock_status_error;
}

int down_class::socket_os_error()
{
	if (mSocket) return mSocket->GetOSError();
	return mSocketGone ? mGoneOSError : 0;
}

bool down_class::socket_received_release()
{
	if (mSocket) return mSocket->ReceivedRelease();
	return mSocketGone && mGoneReceivedRelease;
}

void down_class::let_go_of_socket()
{
	if (!mSocket) return;
	mGoneStatus = mSocket->GetStatus();
	mGoneOSError = mSocket->GetOSError();
	mGoneReceivedRelease = mSocket->ReceivedRelease();
	mSocketGone = true;
	PCSBSocket* s = mSocket;
	mSocket = nullptr;
	// The server, told "Connection: close", closes first, so the wait after
	// the close stays on its side: the connection is kept until it has, or
	// for a while. Its close is read for when the thread next waits: just
	// after the body it mostly has not come yet.
	if (s->AwaitingPeerClose() && http_thread && http_thread->park)
		http_thread->park(http_thread->owner, s);
	else
		delete s;
}

down_class::~down_class()
{
	close_file();
	// Whether the server's close is already here is learnt with the others kept.
	if (mSocket && mSocket->AwaitingPeerClose() && !mSocket->ReceivedRelease())
		http.park(mSocket);
	else if (mSocket && mSocket->AwaitingPeerClose())
		http.retire(mSocket, this);  // the server closed first: our close is all that is left
	else
		delete mSocket;
}

bool down_class::flush_file()
{
	// A file used again is written from its start, where it was left.
	const int err = write_all(mFd, mOut.data(), mOut.size(), mBorrowedFd ? (long long)mWritten : -1);
	if (err == 0) {
		mWritten += (long long)mOut.size();
	} else if (mError == 0) {
		mError = err;
		mFileError = true;
	}
	mOut.clear();
	return err == 0;
}

void down_class::close_file()
{
	if (mFd < 0) return;
	flush_file();
	if (mBorrowedFd) {
		mFd = -1;
		give_back(mOut);
		return;
	}
	if (close(mFd) != 0 && mError == 0) {
		mError = errno ? errno : EIO;
		mFileError = true;
	}
	mFd = -1;
	give_back(mOut);
}

int down_class::release_file()
{
	if (mFd < 0 || !flush_file()) return -1;
	const int fd = mFd;
	if (mBorrowedFd) {
		// What an earlier, longer body left behind goes.
		if (mGivenSize > mWritten && ftruncate(fd, (off_t)mWritten) != 0) {
			if (mError == 0) {
				mError = errno ? errno : EIO;
				mFileError = true;
			}
			return -1;
		}
	}
	mFd = -1;
	give_back(mOut);
	return fd;
}

int down_class::release_body(size_t most, std::vector<char>& body)
{
	// Only a file that holds nothing yet: what the caller writes is then the whole of it.
	if (mFd < 0 || mError != 0 || mWritten != 0 || mOut.size() > most || (mBorrowedFd && mGivenSize != 0)) return -1;
	// The buffer itself goes with the body: nothing is copied.
	body.clear();
	body.swap(mOut);
	const int fd = mFd;
	mFd = -1;
	give_back(mOut);
	return fd;
}

int down_class::finish(bool keep, size_t most, std::vector<char>& body)
{
	if (!keep) {
		close_file();
		return -1;
	}
	if (mMem) {
		// The body is in the thread's buffer: the file goes as it was given (empty).
		if (mFd < 0 || mError != 0) return -1;
		const int fd = mFd;
		mFd = -1;
		return fd;
	}
	int kept = -1;
	if (most > 0 && mExpected == mReceived) kept = release_body(most, body);
	if (kept < 0) kept = release_file();
	return kept;
}

bool down_class::succeeded() { return mStatus >= 200 && mStatus <= 299 && mExpected == mReceived && !in_error(); }

int down_class::transfer_status()
{
	if (mResolving) return transfer_connecting;  // as far as anyone can tell
	if (!has_socket()) return transfer_no_socket;
	const int s = socket_status();
	if (s == sock_status_created || s == sock_status_connecting) return transfer_connecting;
	if (s == sock_status_error) return transfer_socket_error;
	if (s == sock_status_closed) return transfer_closed;
	if (!mSendBuf.empty()) return transfer_sending;
	if (mHeadersDone) return transfer_receiving;
	return transfer_awaiting_headers;
}

bool down_class::in_error()
{
	return mError != 0 || !has_socket() || socket_status() == sock_status_error;
}

void down_class::write_body(const char* data, size_t len)
{
	touch();
	mReceived += (long long)len;
	const bool timing = PCSBSocket::CountingReadTime();
	const unsigned long long t0 = timing ? PCSBSocket::ThreadCpuNs() : 0;
	// A body too long to be kept in memory goes to its file a read's worth
	// at a time: the rest of the buffer's pages are never touched.
	const size_t gather = mExpected > (long long)file_buffer_size ? scratch_size : file_buffer_size;
	if (mOut.capacity() == 0 && !spares().empty()) {
		mOut = std::move(spares().back());
		spares().pop_back();
	}
	// Room for what is gathered before a write, made once: as much as the
	// body told, up to a write's worth (a longer body is written as it
	// comes, a read's worth at a time).
	if (mOut.capacity() == 0)
		mOut.reserve(std::max(len, mExpected > 0 ? std::min((size_t)mExpected, gather) : gather));
	if (!mOut.empty() && (mOut.size() + len > mOut.capacity() || mOut.size() + len > gather)) flush_file();
	if (mError == 0) mOut.insert(mOut.end(), data, data + len);
	if (mOut.size() >= gather) flush_file();
	if (timing) write_ns.fetch_add(PCSBSocket::ThreadCpuNs() - t0, std::memory_order_relaxed);
}

// The thread's kept body buffer grown to hold need bytes; false when
// memory ran out (the body then goes to its file). Up to small_room_most it
// is made of the system's small pages; past that it is asked for in huge
// pages where the system has them: a body read into small pages costs a
// fault a page the first time and a walk of the page tables a page as it is
// read and inflated, which made megabyte bodies in memory slower than the
// page cache (where the kernel's own mapping is in huge pages already).
// Small files' runs never make the large kind.
static bool grow_body_buffer(http_thread_context& c, size_t need)
{
	const size_t small_room_most = size_t(512) << 10, small_step = size_t(64) << 10, huge_page = size_t(2) << 20;
	if (c.body_room >= need) return true;
	c.body.reset();
	c.body_room = 0;
	const bool huge = need > small_room_most;
	const size_t step = huge ? huge_page : small_step;
	const size_t room = (need + step - 1) / step * step;
	void* p = nullptr;
	if (huge) {
		if (posix_memalign(&p, huge_page, room) != 0) p = nullptr;
		if (p) madvise(p, room, MADV_HUGEPAGE);  // a hint: without huge pages it works all the same
	} else {
		p = std::malloc(room);
	}
	if (!p) return false;
	c.body.reset(static_cast<char*>(p));
	c.body_room = room;
	return true;
}

void down_class::body_to_memory()
{
	// Only into a file that holds nothing yet, as release_body: what the
	// caller writes is then the whole of it.
	if (!http_thread || mMemMost == 0 || mExpected <= 0 || (unsigned long long)mExpected > mMemMost || mFd < 0 ||
	    mError != 0 || (mBorrowedFd && mGivenSize != 0))
		return;
	// A body refused for its length grows nothing.
	if (mLimit >= 0 && mExpected > mLimit) return;
	http_thread_context& c = *http_thread;
	// One byte more than the body: an answer longer than it told shows in the read.
	if (!grow_body_buffer(c, (size_t)mExpected + 1)) return;
	mMem = c.body.get();
	mMemRoom = c.body_room;
	mMemLen = 0;
}

void down_class::body_to_work()
{
	http_body_work* const w = mArriving;
	mArriving = nullptr;
	// As body_to_memory: only a successful body, into a file that holds
	// nothing yet (which it then leaves as it is).
	if (!w || mMem || !http_thread || mMemMost == 0 || mStatus < 200 || mStatus > 299 || mExpected <= 0 || mFd < 0 ||
	    mError != 0 || (mBorrowedFd && mGivenSize != 0))
		return;
	if (mLimit >= 0 && mExpected > mLimit) return;
	if (!w->takes_arriving(mExpected)) return;
	// Read a large piece at a time into the thread's body buffer, which then
	// holds no body.
	http_thread_context& c = *http_thread;
	if (!grow_body_buffer(c, http_arriving_read)) return;
	mWork = w;
	mWorkFirst = true;
}

void down_class::take_body(const char* data, size_t len)
{
	if (mWork) {
		// Only the first piece may be left to the transfer.
		if (mWork->take(data, len) || !mWorkFirst) {
			mWorkFirst = false;
			mReceived += (long long)len;
			return;
		}
		mWork = nullptr;  // it left the body to the transfer
	}
	mWorkFirst = false;
	if (!mMem) {
		write_body(data, len);
		return;
	}
	mReceived += (long long)len;
	// Read where it goes, the header's read aside; what passes the room
	// (an answer longer than it told) is counted, not kept.
	const size_t n = std::min(len, mMemRoom - mMemLen);
	if (data != mMem + mMemLen) memcpy(mMem + mMemLen, data, n);
	mMemLen += n;
}

size_t down_class::parse_header_text(const char* text, size_t len)
{
	size_t used = 0;
	while (!mHeadersDone) {
		const char* const at = text + used;
		const size_t left = len - used;
		if (left < 2) break;
		size_t eol = std::string::npos;
		for (const char* cr = at; (cr = static_cast<const char*>(memchr(cr, '\r', (size_t)(at + left - 1 - cr)))); ++cr)
			if (cr[1] == '\n') {
				eol = (size_t)(cr - at);
				break;
			}
		if (eol == std::string::npos) break;
		mHeaderBytes += eol + 2;
		used += eol + 2;
		if (eol == 0) {
			if (mStatus >= 200) {
				mHeadersDone = true;
				if (mGivenFd >= 0) {
					// A file of the caller's, used again: written from its start.
					mFd = mGivenFd;
					mBorrowedFd = true;
				} else if (!mLocalPath.empty()) {
					// Readable too: the caller may extract from it without opening it again.
					mFd = open(mLocalPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
					if (mFd < 0) {
						mError = errno;
						mFileError = true;
					}
				}
				auto cl = mHeaders.find("Content-Length");
				if (cl != mHeaders.end()) mExpected = parse_length(cl->second);
				body_to_memory();
				body_to_work();
			} else {
				// An interim block says nothing about the final response: its
				// header lines are dropped.
				mHeaders.clear();
			}
			// After an interim block the final response may already be here.
			continue;
		}
		// Read where it is: only what is kept is copied.
		const std::string_view line(at, eol);
		if (line.compare(0, 5, "HTTP/") == 0 && line.size() >= 14) {
			const char code[4] = {line[9], line[10], line[11], 0};
			mStatus = atoi(code);
			mReason.assign(line.substr(13));
		} else {
			const size_t sep = line.find(": ");
			if (sep != std::string::npos) {
				const std::string_view name = line.substr(0, sep);
				// The first value stored for a name wins.
				auto it = mHeaders.lower_bound(name);
				if (it == mHeaders.end() || mHeaders.key_comp()(name, it->first))
					mHeaders.emplace_hint(it, std::string(name), std::string(line.substr(sep + 2)));
			}
		}
	}
	return used;
}

void down_class::parse_headers()
{
	const size_t used = parse_header_text(mRecvBuf.data(), mRecvBuf.size());
	mRecvBuf.erase(mRecvBuf.begin(), mRecvBuf.begin() + (long)used);
	check_header_limit();
}

void down_class::check_header_limit()
{
	if (!mHeadersDone && (mHeaderBytes + mRecvBuf.size() > http_header_limit) && mError == 0) {
		// Endless header text: give up on the transfer.
		mError = EMSGSIZE;
		mRecvBuf.clear();
		if (mSocket) mSocket->Disconnect();
	}
}

void down_class::drop_sent_early()
{
	if (const long early = mSocket ? mSocket->TakeFirstSent() : 0)
		mSendBuf.erase(mSendBuf.begin(), mSendBuf.begin() + early);
}

void down_class::DoProcessing()
{
	mReadFull = false;
	if (mResolving) {
		const name_answer found = http_names_lookup(mLookupName, false);
		// A lookup that never ends (a resolver that hangs) fails, after the
		// stall time, as a name that did not resolve (on a stream thread
		// when its polling thread says so).
		if (found.state == name_pending && (http_thread || xtim.elapsed - mLastActivity <= http_stall_seconds)) return;
		mResolving = false;
		if (found.state == name_pending) {
			not_found();
			return;
		}
		if (found.state == name_failed) {
			not_found();
			return;
		}
		// The wait for the server starts with its connection.
		touch();
		connect_to(found.address, found.serial);
	}
	if (!mSocket) return;
	const int s = mSocket->GetStatus();
	if (s == sock_status_connected) mReached = true;
	if (s == sock_status_closed || s == sock_status_error) {
		if (!mReached) forget_address();
		close_file();
		return;
	}
	if (s != sock_status_connected) return;
	// The server closed its side: nothing more can come, and asking again
	// would only spin. The stall time ends the transfer.
	if (mSocket->ReceivedRelease()) return;

	drop_sent_early();
	if (!mSendBuf.empty()) {
		const long sent = mSocket->http_WriteData(mSendBuf.data(), (long)mSendBuf.size());
		if (sent > 0) mSendBuf.erase(mSendBuf.begin(), mSendBuf.begin() + sent);
	}

	// A body kept in memory is read where it goes; one taken as it arrives
	// through the thread's body buffer, a large piece at a time.
	char* const buf = mMem    ? mMem + mMemLen
	                  : mWork ? http_thread->body.get()
	                  : http_thread ? http_thread->scratch.get()
	                                : scratch;
	const long ask = mMem ? (long)(mMemRoom - mMemLen) : mWork ? (long)http_arriving_read : (long)scratch_size;
	const long got = mSocket->ReadData(buf, ask);
	mReadFull = got > 0 && got == ask;
	if (got <= 0) return;
	arrived_bytes.fetch_add((unsigned long long)got, std::memory_order_relaxed);
	// A server never answers with a request: a connection to itself reads
	// back its own (only then is the system asked which it is).
	if (!mHeadersDone && mHeaderBytes == 0 && mRecvBuf.empty() && got >= 4 &&
	    (memcmp(buf, "GET ", 4) == 0 || memcmp(buf, "POST", 4) == 0) && mSocket->RefuseIfTalkingToItself()) {
		close_file();
		return;
	}

	// The body's bytes in buf, when none wait in mRecvBuf before them.
	const char* body = buf;
	size_t body_len = (size_t)got;
	bool direct = mHeadersDone && mRecvBuf.empty();
	if (!mHeadersDone && mRecvBuf.empty()) {
		// The header read where it arrived: the body after it is not copied.
		const size_t used = parse_header_text(buf, (size_t)got);
		if (!mHeadersDone) {
			mRecvBuf.insert(mRecvBuf.end(), buf + used, buf + got);
			check_header_limit();
			return;
		}
		body = buf + used;
		body_len = (size_t)got - used;
		direct = true;
	} else if (!direct) {
		mRecvBuf.insert(mRecvBuf.end(), buf, buf + got);
		parse_headers();
		if (!mHeadersDone) return;
	}

	touch();
	const long long pending = direct ? (long long)body_len : (long long)mRecvBuf.size();
	if (mLimit >= 0 && (mExpected > mLimit || pending + mReceived > mLimit)) {
		// More than the caller can take: nothing more is written.
		mTooBig = true;
		mError = EFBIG;
		mRecvBuf.clear();
		mSocket->Disconnect();
		return;
	}
	if (mExpected != -1 && pending + mReceived >= mExpected) mSocket->Finish();

	if (mFd >= 0 && pending > 0) {
		if (direct)
			take_body(body, body_len);
		else
			take_body(mRecvBuf.data(), mRecvBuf.size());
		mRecvBuf.clear();
	} else if (direct) {
		// No file takes the body: it stays in the buffer, where the length
		// check above still counts it.
		mRecvBuf.insert(mRecvBuf.end(), body, body + body_len);
	}
}

unsigned long long http_write_time_ns() { return write_ns.load(); }

// ---- the client ----------------------------------------------------------------

http_class::http_class() : proxy_port(0)
{
	for (auto& s : slot) s = nullptr;
	for (int i = 0; i < http_slot_count; ++i) {
		keep_[i] = false;
		kept_fd_[i] = -1;
		limit_[i] = -1;
		given_fd_[i] = -1;
		given_size_[i] = http_size_unknown;
		kept_size_[i] = http_size_unknown;
		body_most_[i] = 0;
	}
}

http_class::~http_class()
{
	kill_all();
	for (int& fd : kept_fd_)
		if (fd >= 0) close(fd);
}

void http_class::use_file(int slot_index, int fd, long long size)
{
	if (slot_index < 0 || slot_index >= http_slot_count) {
		if (fd >= 0) close(fd);
		return;
	}
	if (streams_ && is_stream_slot(slot_index)) {
		stream_use_file(slot_index, fd, size);
		return;
	}
	if (given_fd_[slot_index] >= 0 && given_fd_[slot_index] != fd) close(given_fd_[slot_index]);
	given_fd_[slot_index] = fd;
	given_size_[slot_index] = size;
}

bool http_class::has_file(int slot_index) const
{
	if (streams_ && is_stream_slot(slot_index)) return stream_has_file(slot_index);
	return slot_index >= 0 && slot_index < http_slot_count && given_fd_[slot_index] >= 0;
}

void http_class::drop_file(int slot_index)
{
	if (streams_ && is_stream_slot(slot_index)) {
		stream_use_file(slot_index, -1, 0);
		return;
	}
	if (slot_index < 0 || slot_index >= http_slot_count || given_fd_[slot_index] < 0) return;
	close(given_fd_[slot_index]);
	given_fd_[slot_index] = -1;
}

void http_class::keep_file(int slot_index, bool keep)
{
	if (slot_index >= 0 && slot_index < http_slot_count) keep_[slot_index] = keep;
}

void http_class::limit_body(int slot_index, long long max_bytes)
{
	if (slot_index >= 0 && slot_index < http_slot_count) limit_[slot_index] = max_bytes;
}

void http_class::wait(int max_ms)
{
	// The kept connections are watched too: their servers' closes come in
	// while the loop waits anyway.
	pollfd fds[http_slot_count + http_park_most + 2];
	int n = 0;
	bool dialing = false, resolving = false;
	for (down_class* d : slot) {
		resolving |= d && d->mResolving;
		if (!d || !d->mSocket) continue;
		if (d->mSocket->DialPending()) {
			// Its descriptor means nothing yet: the helper tells when it is done.
			dialing = true;
			continue;
		}
		const int st = d->mSocket->GetStatus();
		if (st == sock_status_closed || st == sock_status_error) return;  // its slot has news now
		if (d->mSocket->Descriptor() < 0) continue;
		d->drop_sent_early();  // a request the helper sent whole is not waited on to send
		fds[n].fd = d->mSocket->Descriptor();
		fds[n].events = (st != sock_status_connected || !d->mSendBuf.empty()) ? POLLOUT : POLLIN;
		fds[n].revents = 0;
		// A socket whose server has closed reads as ready for ever: left out,
		// so its transfer waits for the stall time like a silent one.
		if (d->mSocket->ReceivedRelease()) fds[n].fd = -1;
		++n;
	}
	if (n == 0 && !dialing && !resolving) {
		close_parked(false);
		return;
	}
	const size_t kept = parked_.size();
	for (size_t i = 0; i < kept; ++i) {
		fds[n + i].fd = parked_[i].socket->Descriptor();
		fds[n + i].events = POLLIN | POLLRDHUP;
		fds[n + i].revents = 0;
	}
	size_t count = n + kept;
	const size_t dial_at = count;
	if (dialing) {
		socket_helper_watch_begin();
		fds[count].fd = socket_helper_dial_event();
		fds[count].events = POLLIN;
		fds[count].revents = 0;
		++count;
		// A dial that ended before the watch began wrote nothing. (Both sides
		// are sequentially consistent: the helper marks the dial done, then
		// looks for watchers.)
		bool still = false;
		for (down_class* d : slot) still |= d && d->mSocket && d->mSocket->DialPending();
		if (!still) max_ms = 0;
	}
	// An answer that came before the wait has left the event readable.
	const size_t names_at = count;
	if (resolving) {
		fds[count].fd = http_names_event();
		fds[count].events = POLLIN;
		fds[count].revents = 0;
		++count;
	}
	const int got = ::poll(fds, count, max_ms);
	if (resolving && got > 0 && (fds[names_at].revents & POLLIN)) http_names_event_drain();
	if (dialing) {
		socket_helper_watch_end();
		if (got > 0 && (fds[dial_at].revents & POLLIN)) socket_helper_dial_event_drain();
	}
	if (got < 0) return;
	reap_parked(fds + n, false);
}

unsigned long long http_class::bytes_received() const { return arrived_bytes; }

unsigned long long http_class::progress() const
{
	unsigned long long sum = stream_activity();
	for (const down_class* d : slot) {
		sum = sum * 31 + (d ? (unsigned long long)d->mReceived : ~0ull);
		if (d)
			sum = (sum * 31 + d->mRecvBuf.size()) * 31 + d->mSendBuf.size() + (unsigned long long)(long long)d->mStatus;
	}
	return sum;
}

int http_class::finished_file(int slot_index, long long* size)
{
	if (slot_index < 0 || slot_index >= http_slot_count) return -1;
	if (size) *size = kept_size_[slot_index];
	const int fd = kept_fd_[slot_index];
	kept_fd_[slot_index] = -1;
	return fd;
}

void http_class::keep_small_body(int slot_index, size_t most)
{
	if (slot_index >= 0 && slot_index < http_slot_count) body_most_[slot_index] = most;
}

void http_class::finished_body(int slot_index, std::vector<char>& out)
{
	out.clear();
	if (slot_index >= 0 && slot_index < http_slot_count) out.swap(kept_body_[slot_index]);
}

void http_class::kill_all()
{
	stop_streams();
	for (auto& s : slot) {
		delete s;
		s = nullptr;
	}
	for (int i = 0; i < http_slot_count; ++i) drop_file(i);
	close_parked(true);
}

void http_class::cancel(int slot_index)
{
	if (slot_index < 0 || slot_index >= http_slot_count) return;
	if (streams_ && is_stream_slot(slot_index)) {
		stream_cancel(slot_index);
		drop_file(slot_index);
		return;
	}
	delete slot[slot_index];
	slot[slot_index] = nullptr;
	drop_file(slot_index);
	close_parked(true);
}

void http_class::park(PCSBSocket* s)
{
	parked_.push_back({s, UTL_monotonic_ms() + http_park_ms});
	if (parked_.size() > http_park_most) {
		socket_helper_close(parked_.front().socket);
		parked_.erase(parked_.begin());
		socket_helper_close_flush(false);
	}
}

void http_class::retire(PCSBSocket* s, const down_class* ending)
{
	socket_helper_close(s);
	close_gathered_when_idle(ending);
}

void http_class::close_gathered_when_idle(const down_class* ending)
{
	// Closed in groups while transfers go on; the rest once none does.
	for (const down_class* d : slot)
		if (d && d != ending) return;
	if (parked_.empty()) socket_helper_close_flush(false);
}

void http_class::close_parked(bool all)
{
	if (parked_.empty()) {
		socket_helper_close_flush(all);
		return;
	}
	pollfd fds[http_park_most + 1];
	const size_t n = parked_.size();
	for (size_t i = 0; i < n; ++i) {
		fds[i].fd = parked_[i].socket->Descriptor();
		fds[i].events = POLLIN | POLLRDHUP;
		fds[i].revents = 0;
	}
	if (!all && ::poll(fds, n, 0) < 0) return;
	reap_parked(fds, all);
}

void http_class::reap_parked(const pollfd* fds, bool all)
{
	const long long now = UTL_monotonic_ms();
	size_t kept = 0;
	bool overdue = false;
	for (size_t i = 0; i < parked_.size(); ++i) {
		loop_parked_socket p = parked_[i];
		if (all || p.until <= now || (fds[i].revents && p.socket->PeerClosed())) {
			overdue |= p.until <= now;
			socket_helper_close(p.socket);
		} else {
			parked_[kept++] = p;
		}
	}
	parked_.resize(kept);
	// Closed in groups while transfers go on; those of a server that never
	// closed without waiting for a group.
	if (all || overdue)
		socket_helper_close_flush(all);
	else
		close_gathered_when_idle(nullptr);
}

size_t http_class::parked_count() const { return parked_.size(); }

bool http_class::UseProxy(const char* server, unsigned short)
{
	// The one place that decides: a port outside 1..65535 means no proxy.
	if (proxy_port < 1 || proxy_port > 65535 || proxy_host.empty()) return false;
	const char* name = server ? server : "";
	const size_t n = strlen(name);
	for (const std::string& ending : gProxyExclude) {
		if (ending.size() > n) continue;
		if (ending.compare(0, std::string::npos, name + n - ending.size()) == 0) return false;
	}
	return true;
}

const char* http_class::ProxyHost(const char* server, unsigned short port)
{
	return UseProxy(server, port) ? proxy_host.c_str() : server;
}

unsigned short http_class::ProxyPort(const char* server, unsigned short port)
{
	return UseProxy(server, port) ? (unsigned short)(proxy_port & 0xFFFF) : port;
}

int http_class::net_check(int slot_index, std::string server, std::string path, const std::string& local)
{
	if (slot_index < 0 || slot_index >= http_slot_count) {
		__MACIBM_alert(0, "Too many download objects requested!", "", "", "", alert_fatal, http_src, 232);
		return net_failed;
	}
	static bool started = false;
	if (!started) {
		started = true;
		// The slots only: a file given for the first transfer stays.
		for (auto& s : slot) {
			delete s;
			s = nullptr;
		}
		PCSBSocket::StartupNetworking(true);
	}

	down_class*& d = slot[slot_index];
	if (d == nullptr) {
		// Looked at in groups when the loop never waits.
		if (parked_.size() >= http_park_check) close_parked(false);
		if (!server.empty() && server.back() == '/') {
			__MACIBM_alert(0, "net_check error! You have a dirchar at the end of the server name!",
			               "You should not!",
			               "Our convention is that a server name is simply a server name... with no slash!",
			               server, alert_fatal, http_src, 247);
			return net_failed;
		}
		if (path.empty() || path[0] != '/') {
			__MACIBM_alert(0, "net_check error! You do not have a dirchar at the beginning of the directory name!",
			               "You should!",
			               "Our convention is that a directory name does start with a slash because it must include the hard drive,which is a dir char on unix!",
			               path, alert_fatal, http_src, 248);
			return net_failed;
		}
		if (streams_ && is_stream_slot(slot_index)) return stream_check(slot_index, server, path, local);
		std::map<std::string, std::string> headers = http_request_headers(server);
		last_failure[slot_index] = net_failure();
		d = new down_class(server.c_str(), 80, path.c_str(), false, &headers, nullptr, 0, local.c_str());
		d->mLimit = limit_[slot_index];
		limit_[slot_index] = -1;
		d->mGivenFd = given_fd_[slot_index];
		d->mGivenSize = given_size_[slot_index];
		running_work_[slot_index] = std::move(then_work_[slot_index]);
		// Whatever this transfer leaves in it, unless it succeeds.
		given_size_[slot_index] = http_size_unknown;
	}

	d->DoProcessing();
	if (d->mResolving) return net_busy;

	// Under way while the socket neither closed nor failed and bytes are due;
	// a transfer from which nothing came for too long has stalled.
	const int sock = d->has_socket() ? d->socket_status() : sock_status_error;
	if (sock != sock_status_closed && sock != sock_status_error && d->mExpected != d->mReceived && d->mError == 0) {
		if (xtim.elapsed - d->mLastActivity <= http_stall_seconds) return net_busy;
		if (!d->mReached) d->forget_address();  // the connection never came
		last_failure[slot_index] = http_describe_stall(*d);
		finished_work_[slot_index] = std::move(running_work_[slot_index]);
		delete d;
		d = nullptr;
		return net_failed;
	}

	// Only bytes that reached the file count: a late write failure is a
	// failure. A small body may stay in memory instead, for the caller to
	// write off this thread.
	kept_body_[slot_index].clear();
	int kept = d->finish(keep_[slot_index], body_most_[slot_index], kept_body_[slot_index]);
	const bool complete = d->mExpected == d->mReceived;
	const bool err = d->in_error();
	std::unique_ptr<http_body_work> work = std::move(running_work_[slot_index]);
	if (d->succeeded()) {
		const long long written = d->mWritten + (long long)kept_body_[slot_index].size();
		delete d;
		d = nullptr;
		if (work) {
			// The work takes the body here, where a stream thread would.
			const bool owned = kept >= 0 && kept != given_fd_[slot_index];
			const std::atomic<bool> go_on{false};
			const std::vector<char>& body = kept_body_[slot_index];
			const long long left = work->run(kept, owned, written, body.empty() ? nullptr : body.data(), local, go_on);
			kept_body_[slot_index].clear();
			if (!owned && kept >= 0) given_size_[slot_index] = left;
			kept = -1;
			finished_work_[slot_index] = std::move(work);
		}
		if (kept_fd_[slot_index] >= 0) close(kept_fd_[slot_index]);
		kept_fd_[slot_index] = kept;
		kept_size_[slot_index] = written;
		// A given file goes with the download it holds (or stays for the next one).
		if (kept >= 0 && kept == given_fd_[slot_index]) given_fd_[slot_index] = -1;
		return net_finished;
	}
	finished_work_[slot_index] = std::move(work);
	if (kept >= 0 && kept != given_fd_[slot_index]) close(kept);
	kept_body_[slot_index].clear();
	return failed_answer(slot_index, d, complete, err, server, path);
}

int http_class::failed_answer(int slot_index, down_class*& d, bool complete, bool err, const std::string& server,
                              const std::string& path)
{
	const int stat = d->transfer_status();
	const int os_err = d->mError ? d->mError : (d->has_socket() ? d->socket_os_error() : err_net_alloc_code);
	xer << "HTTP Error for " << d->mLocalPath << "\n"
	    << "   server     =" << server << "\n"
	    << "   file       =" << path << "\n"
	    << "   IsDone     =" << (stat == transfer_closed ? 1 : 0) << "\n"
	    << "   IsComplete =" << (complete ? 1 : 0) << "\n"
	    << "   IsErr      =" << (err ? 1 : 0) << "\n"
	    << "   GetStat    =" << stat << "\n"
	    << "   GetOSErr   =" << os_err << "\n"
	    << "   response   =" << d->mReason << " (#" << d->mStatus << ")\n\n";
	xer.flush();
	last_failure[slot_index] = describe_failure(*d, complete);
	// What came of an answer too large is no use to anyone.
	if (d->mTooBig && !d->mLocalPath.empty()) unlink(d->mLocalPath.c_str());
	delete d;
	d = nullptr;
	return net_failed;
}

std::map<std::string, std::string> http_request_headers(const std::string& server)
{
	std::map<std::string, std::string> headers;
	headers["Connection"] = "close";
	headers["Host"] = server;
	const std::string build = product_build_name;
	headers["User-agent"] = std::string("Installer-") + "APL/" + build.substr(build.size() - 4);
	return headers;
}

void http_class::then_work(int slot_index, std::unique_ptr<http_body_work> work)
{
	if (slot_index >= 0 && slot_index < http_slot_count) then_work_[slot_index] = std::move(work);
}

std::unique_ptr<http_body_work> http_class::finished_work(int slot_index)
{
	if (slot_index < 0 || slot_index >= http_slot_count) return nullptr;
	return std::move(finished_work_[slot_index]);
}

void http_look_up_ahead(const std::string& server)
{
	http_names_ahead(http.ProxyHost(server.c_str(), 80));
}
