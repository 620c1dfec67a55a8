// An IPv4 datagram socket bound to a local port.
#include "DIzivoz/Sockets/PCSBSocketUDP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "DIzivoz/Thread/hl_report.h"

namespace {
const char* const udp_src_lin = "DIzivoz/Sockets/PCSBSocketUDP.lin";
const char* const udp_src = "DIzivoz/Sockets/PCSBSocketUDP";
}  // namespace

// mWinSocket of -1 means no socket is open; Cleanup, udp_WriteData and ReadData all test for it.
PCSBSocketUDP::PCSBSocketUDP() : mWinSocket(-1) { memset(&mLocalAddr, 0, sizeof(mLocalAddr)); }

PCSBSocketUDP::~PCSBSocketUDP() { Cleanup(); }

void PCSBSocketUDP::Cleanup()
{
	if (mWinSocket != -1) close(mWinSocket);
	mWinSocket = -1;
}

// Any earlier socket is closed first, so a second call rebinds to the new port. Returns 1 on
// success and 0 on any failure; a failed step closes its descriptor, so mWinSocket stays -1.
int PCSBSocketUDP::udp_init(unsigned short port, int mode)
{
	Cleanup();
	memset(&mLocalAddr, 0, sizeof(mLocalAddr));
	mLocalAddr.sin_family = AF_INET;
	mLocalAddr.sin_port = htons(port);
	mLocalAddr.sin_addr.s_addr = htonl(INADDR_ANY);

	const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd == -1) return 0;
	if (bind(fd, (sockaddr*)&mLocalAddr, sizeof(mLocalAddr)) != 0) {
		close(fd);
		return 0;
	}
	// Only udp_mode_nonblocking sets O_NONBLOCK; any other mode leaves recvfrom blocking until a
	// datagram arrives.
	if (mode == udp_mode_nonblocking) {
		const int flags = fcntl(fd, F_GETFL, 0);
		if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
			__MACIBM_alert(0, "Could not set net to non-blocking!", "", "", "", alert_warning, udp_src_lin, 62);
			close(fd);
			return 0;
		}
	}
	// The descriptor is stored only once every step has succeeded.
	mWinSocket = fd;
	size_buffer();
	return 1;
}

void PCSBSocketUDP::size_buffer()
{
	int snd = udp_buffer_size_snd;
	int rcv = udp_buffer_size_rcv;
	socklen_t len = sizeof(int);
	if (setsockopt(mWinSocket, SOL_SOCKET, SO_SNDBUF, &snd, sizeof(snd)) != 0)
		__MACIBM_alert(0, "Could not set socket size!", "", "", "", alert_fatal, udp_src, 91);
	if (setsockopt(mWinSocket, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof(rcv)) != 0)
		__MACIBM_alert(0, "Could not set socket size!", "", "", "", alert_fatal, udp_src, 93);
	// getsockopt overwrites len with the size it wrote, so len is reset before each call.
	len = sizeof(int);
	if (getsockopt(mWinSocket, SOL_SOCKET, SO_SNDBUF, &snd, &len) != 0)
		__MACIBM_alert(0, "Could not set socket size!", "", "", "", alert_fatal, udp_src, 92);
	len = sizeof(int);
	if (getsockopt(mWinSocket, SOL_SOCKET, SO_RCVBUF, &rcv, &len) != 0)
		__MACIBM_alert(0, "Could not set socket size!", "", "", "", alert_fatal, udp_src, 94);
}

// The address is taken in host byte order (htonl here), unlike PCSBSocket::Connect, which takes
// network order. The result is -1 with no socket or a negative length, else sendto's count or its
// -1.
long PCSBSocketUDP::udp_WriteData(void* data, long length, unsigned long address, unsigned short port)
{
	if (mWinSocket == -1 || length < 0) return -1;
	sockaddr_in to;
	memset(&to, 0, sizeof(to));
	to.sin_family = AF_INET;
	to.sin_addr.s_addr = htonl((uint32_t)address);
	to.sin_port = htons(port);
	return (long)sendto(mWinSocket, data, (size_t)length, MSG_NOSIGNAL, (sockaddr*)&to, sizeof(to));
}

long PCSBSocketUDP::ReadData(void* buffer, long size, unsigned long* from_address, unsigned short* from_port)
{
	if (mWinSocket == -1) {
		__MACIBM_alert(0, "Bad mWinSocket!", "", "", "", alert_fatal, udp_src_lin, 102);
		return -1;
	}
	if (size < 0) return -1;
	sockaddr_in from;
	memset(&from, 0, sizeof(from));
	socklen_t len = sizeof(from);
	const ssize_t got = recvfrom(mWinSocket, buffer, (size_t)size, 0, (sockaddr*)&from, &len);
	// In non-blocking mode, an empty queue (EAGAIN) also gives -1, just like a real error.
	if (got < 0) return -1;
	// The sender is given in host byte order, as udp_WriteData takes it, so a reply can go
	// straight back; null pointers are skipped.
	if (from_address) *from_address = ntohl(from.sin_addr.s_addr);
	if (from_port) *from_port = ntohs(from.sin_port);
	return (long)got;
}
