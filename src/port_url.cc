#include "port_url.h"

#include <string.h>
#include <wchar.h>
#include <wctype.h>

namespace {

// Whether `text` starts with `scheme` and "://", letters in any case.
bool startsWith(const wchar_t* text, const wchar_t* scheme) {
  size_t n = wcslen(scheme);
  for (size_t i = 0; i < n; ++i)
    if (towlower(wint_t(text[i])) != wint_t(scheme[i])) return false;
  return wcsncmp(text + n, L"://", 3) == 0;
}

// The length of a URL scheme at the start of `text` ("abc" of
// "abc://..."): a letter, then letters, digits, "+", "-" and "."; 0 when
// `text` has none before "://".
size_t schemeLength(const wchar_t* text) {
  if (!iswalpha(text[0]) || text[0] > 127) return 0;
  size_t n = 1;
  while (text[n] < 128 &&
         (iswalnum(text[n]) || text[n] == L'+' || text[n] == L'-' || text[n] == L'.'))
    ++n;
  return wcsncmp(text + n, L"://", 3) == 0 ? n : 0;
}

}  // namespace

void readPortUrl(const wchar_t* name, PortUrl* url) {
  memset(url, 0, sizeof *url);
  size_t scheme = schemeLength(name);
  if (scheme == 0) return;
  url->scheme = startsWith(name, L"rfc2217")  ? kSchemeRfc2217
                : startsWith(name, L"socket") ? kSchemeSocket
                                              : kSchemeUnknown;
  if (url->scheme == kSchemeUnknown) return void(url->problem = kUrlUnknownScheme);
  const wchar_t* host = name + scheme + 3;
  const wchar_t* end;
  if (host[0] == L'[') {
    end = wcschr(host, L']');
    if (!end) return void(url->problem = kUrlOpenBracket);
    ++host;
  } else {
    end = wcschr(host, L':');
    if (!end) end = host + wcslen(host);
  }
  size_t length = size_t(end - host);
  if (length == 0) return void(url->problem = kUrlNoHost);
  if (length >= kHostCapacity) return void(url->problem = kUrlNoHost);
  wmemcpy(url->host, host, length);
  url->host[length] = 0;
  const wchar_t* port = end + (end[0] == L']');
  // An optional "/" after the port, as some write a URL.
  if (port[0] != L':' || !port[1] || port[1] == L'/') return void(url->problem = kUrlNoPort);
  long number = 0;
  size_t digits = 0;
  for (const wchar_t* p = port + 1; *p >= L'0' && *p <= L'9'; ++p, ++digits)
    if (number <= 65535) number = number * 10 + (*p - L'0');
  const wchar_t* rest = port + 1 + digits;
  if (digits == 0 || (rest[0] && wcscmp(rest, L"/") != 0) || number < 1 || number > 65535)
    return void(url->problem = kUrlBadPort);
  url->port = uint16_t(number);
}
