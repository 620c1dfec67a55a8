// Conversions between numbers and text, guarded copies into fixed buffers and
// UTF-8 <-> UTF-16.
#include "DIzivoz/GenH/hl_string.h"

#include <cmath>
#include <cstring>
#include <climits>

#include "DIzivoz/Thread/hl_report.h"

// Writes the sign, then digits from the 10^9 place down. A place is written once mag reaches it or
// min_digits asks for it, and the units digit always. For example, 42 with min_digits 4 gives
// "0042". buf needs room for at most 12 bytes: sign, 10 digits and the terminator.
void int_to_str(int value, char* buf, int min_digits, int plus)
{
	char* p = buf;
	// Unsigned magnitude, so the most negative int prints as well.
	unsigned int mag = (unsigned int)value;
	if (value < 0) {
		*p++ = '-';
		// Unsigned wraparound turns INT_MIN into 2147483648 without overflow.
		mag = 0u - mag;
	} else if (plus) {
		*p++ = '+';
	}
	unsigned int place = 1000000000u;
	for (int exponent = 9; exponent >= 1; --exponent, place /= 10)
		if (mag >= place || min_digits > exponent) *p++ = (char)('0' + (mag / place) % 10);
	*p++ = (char)('0' + mag % 10);
	*p = 0;
}

int str_to_int(const std::string& text)
{
	// Rejects empty text, any character other than digits and signs, and more than 9 digits (which
	// keeps the value under 10^9) with -1. The text "-1" also gives -1.
	if (text.empty()) return -1;
	for (char c : text)
		if (c != '+' && c != '-' && (c < '0' || c > '9')) return -1;
	size_t start = 0;
	int sign = 1;
	if (text[0] == '+' || text[0] == '-') {
		sign = text[0] == '-' ? -1 : 1;
		start = 1;
	}
	const size_t len = text.size() - start;
	// A sign with no digits, such as "+", leaves len 0 and is rejected.
	if (len < 1 || len > 9) return -1;
	int value = 0;
	for (size_t i = start; i < text.size(); ++i) {
		// A sign is only allowed in front.
		if (text[i] < '0' || text[i] > '9') return -1;
		value = value * 10 + (text[i] - '0');
	}
	return sign * value;
}

void flt_to_str(float value, std::string* out, int width, int decimals, int pad_sign)
{
	if (decimals < 0) decimals = 0;
	if (decimals > 9) decimals = 9;
	long long scale = 1;
	// decimals is clamped to 0..9, so scale is at most 10^9.
	for (int i = 0; i < decimals; ++i) scale *= 10;
	double scaled = (double)value * (double)scale;
	if (std::isnan(scaled)) scaled = 0;
	// Keep the whole part within what int_to_str can write.
	const double limit = (double)INT_MAX * (double)scale;
	if (scaled > limit) scaled = limit;
	if (scaled < -limit) scaled = -limit;
	// For example, 3.14159 with width 6 and decimals 2: scaled is 314.159, n is 314, whole is 3
	// and fraction is 14. The whole part is written with width - decimals = 4 digits as "0003",
	// which becomes "   3", and the result is "   3.14". The point and sign are not counted in
	// width.
	const long long n = std::llround(scaled);  // halves away from zero
	const long long whole = n / scale;
	const long long fraction = n % scale;

	char left[16], right[16];
	int_to_str((int)(whole < 0 ? -whole : whole), left, width - decimals, 0);
	int_to_str((int)(fraction < 0 ? -fraction : fraction), right, decimals, 0);
	const size_t left_len = std::strlen(left);
	// Leading zeros become spaces, but the last digit is kept so that zero still prints "0".
	for (size_t i = 0; i + 1 < left_len && left[i] == '0'; ++i) left[i] = ' ';

	std::string s;
	// The sign comes from value, not from the rounded n, so -0.001 at 2 decimals prints as
	// "-0.00".
	if (value < 0)
		s = "-";
	else if (pad_sign)
		s = " ";
	s += left;
	if (decimals > 0) {
		s += ".";
		s += right;
	}
	*out = s;
}

void copy_to_chr(const std::string& text, char* buf)
{
	// Text longer than chr_buf_size - 1 raises a fatal alert and leaves buf unwritten. Otherwise
	// the terminator is copied too.
	if (text.size() > chr_buf_size - 1) {
		__MACIBM_alert(0, "String too long!", text, "", "", alert_fatal, "DIzivoz/GenH/hl_string", 137);
		return;
	}
	std::memcpy(buf, text.c_str(), text.size() + 1);
}

void char_string_to_int_string(std::string* text)
{
	// Text that is empty or starts with '-' or '=' is left as it is.
	if (text->empty() || (*text)[0] == '-' || (*text)[0] == '=') return;
	std::string result;
	const std::string& s = *text;
	size_t i = 0;
	while (i < s.size()) {
		if (s[i] == ' ' || s[i] == '\t') {
			++i;
			continue;
		}
		int number = 0;
		// Reads a word up to 3 characters at a time; a longer word carries on into the next group.
		// A digit counts its value, '+' counts 1, '-' counts -1 and anything else counts 0.
		for (int k = 0; k < 3 && i < s.size() && s[i] != ' ' && s[i] != '\t'; ++k, ++i) {
			const char c = s[i];
			int digit = 0;
			if (c >= '0' && c <= '9')
				digit = c - '0';
			else if (c == '+')
				digit = 1;
			else if (c == '-')
				digit = -1;
			number = number * 10 + digit;
		}
		// Each group becomes two bytes, number / 127 + 1 and number % 127 + 1, so no byte is ever
		// 0. For example, 300 gives bytes 3 and 47. A negative group such as "-5" (which reads as
		// -5) gives no bytes.
		if (number >= 0) {
			result += (char)(number / 127 + 1);
			result += (char)(number % 127 + 1);
		}
	}
	*text = result;
}

void string_utf_8_to_16(const std::string& in, utf16_string& out)
{
	out.clear();
	const size_t n = in.size();
	size_t i = 0;
	while (i < n) {
		const unsigned char lead = (unsigned char)in[i++];
		unsigned int cp = 0;
		int follow = 0;
		// A lead byte that fits none of the patterns, such as a stray 0x80, leaves cp 0 and
		// produces one 0 unit.
		if (lead < 0x80) {
			cp = lead;
		} else if ((lead & 0xE0) == 0xC0) {
			cp = lead & 0x1F;
			follow = 1;
		} else if ((lead & 0xF0) == 0xE0) {
			cp = lead & 0x0F;
			follow = 2;
		} else if ((lead & 0xF8) == 0xF0) {
			cp = lead & 0x07;
			follow = 3;
		}
		if (follow > 0 && n - i < (size_t)follow) {
			// Cut short by the end of the text: never read past it; the
			// broken character becomes 0 like any other bad sequence.
			cp = 0;
			i = n;
		} else {
			for (int k = 0; k < follow; ++k) cp = (cp << 6) | ((unsigned char)in[i++] & 0x3F);
		}
		while (i < n && ((unsigned char)in[i] & 0xC0) == 0x80) ++i;
		if (cp < 0x10000) {
			out.push_back((unsigned short)cp);
		} else {
			// Code points from 0x10000 up become a surrogate pair. For example, U+1F600 gives v
			// 0xF600, which is high unit 0xD83D and low unit 0xDE00.
			const unsigned int v = cp - 0x10000;
			out.push_back((unsigned short)(0xD800 + ((v >> 10) & 0x3FF)));
			out.push_back((unsigned short)(0xDC00 + (cp & 0x3FF)));
		}
	}
}

void string_utf_16_to_8(const utf16_string& in, std::string& out)
{
	out.clear();
	const size_t n = in.size();
	for (size_t i = 0; i < n; ++i) {
		const unsigned int u = in[i];
		if (u < 0x80) {
			out += (char)u;
		} else if (u < 0x800) {
			out += (char)(0xC0 | (u >> 6));
			out += (char)(0x80 | (u & 0x3F));
		} else if (u >= 0xD800 && u <= 0xDBFF) {
			// The unit after a high surrogate is taken as its low half; if the high surrogate is
			// the last unit, 0 is used. For example, D83D DE00 gives cp 0x1F600, written as the
			// bytes F0 9F 98 80.
			const unsigned int low = (i + 1 < n) ? in[++i] : 0;
			const unsigned int cp = 0x10000 + ((u & 0x3FF) << 10) + (low & 0x3FF);
			out += (char)(0xF0 | (cp >> 18));
			out += (char)(0x80 | ((cp >> 12) & 0x3F));
			out += (char)(0x80 | ((cp >> 6) & 0x3F));
			out += (char)(0x80 | (cp & 0x3F));
		} else {
			// Every other unit, including a lone low surrogate, is written as three bytes.
			out += (char)(0xE0 | (u >> 12));
			out += (char)(0x80 | ((u >> 6) & 0x3F));
			out += (char)(0x80 | (u & 0x3F));
		}
	}
}
