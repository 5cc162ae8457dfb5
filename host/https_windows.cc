// Windows side of the HTTPS client: WinHTTP, synchronous, on a worker thread of its own so
// that the caller keeps one deadline over everything and alone feeds the sink.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "https.h"
#include "locks.h"
#include "platform_windows.h"
#include "url.h"
#include "threads.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Place {
  std::wstring host;  // brackets kept around an IPv6 address
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring target;
};

// What WinHTTP is given: the host with an IPv6 address's brackets, the port as a number.
std::optional<Place> placeOf(const std::string& url) {
  auto u = splitUrl(url);
  if (!u) return std::nullopt;
  bool bracketed = u->authority[0] == '[';
  // A name with an empty port after it ("https://host:/") is refused on this side.
  if (!bracketed && u->authority.back() == ':') return std::nullopt;
  Place p;
  p.host = wide(bracketed ? "[" + u->host + "]" : u->host);
  p.port = INTERNET_PORT(std::stoi(u->port));
  p.target = wide(u->target);
  return p;
}

struct Handle {
  HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET x) : h(x) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// The chain of `server` must end at one of the certificates in `caFile` with nothing else
// wrong with it. WinHTTP has checked the name and the dates already.
bool trustedBy(PCCERT_CONTEXT server, const std::string& caFile) {
  std::ifstream in(std::filesystem::path(wide(caFile)), std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!store) return false;
  const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at + 1)) {
    std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    stop += end.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data() + at, DWORD(stop - at), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
      continue;
    std::string der(size, '\0');
    if (CryptStringToBinaryA(pem.data() + at, DWORD(stop - at), CRYPT_STRING_BASE64HEADER,
                             reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                       reinterpret_cast<const BYTE*>(der.data()), size,
                                       CERT_STORE_ADD_ALWAYS, nullptr);
  }
  bool ok = false;
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {serverAuth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (CertGetCertificateChain(nullptr, server, nullptr, store, &para, 0, nullptr, &chain) && chain) {
    // Our roots are unknown to the system by design; revocation was not asked about.
    DWORD errors = chain->TrustStatus.dwErrorStatus &
                   ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION);
    if (errors == 0 && chain->cChain >= 1 && chain->rgpChain[0]->cElement >= 1) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
      PCCERT_CONTEXT found =
          CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr);
      if (found) {
        ok = true;
        CertFreeCertificateContext(found);
      }
    }
    CertFreeCertificateChain(chain);
  }
  CertCloseStore(store, 0);
  return ok;
}

// What the worker hands to the caller.
struct Shared {
  Mutex m;
  CondVar cv;
  bool header GUARDED_BY(m) = false;  // status and location are set
  int status GUARDED_BY(m) = 0;
  std::string location GUARDED_BY(m);
  std::deque<std::string> pieces GUARDED_BY(m);
  bool done GUARDED_BY(m) = false;      // the worker has finished, well or not
  bool complete GUARDED_BY(m) = false;  // the whole body was read
  bool failed GUARDED_BY(m) = false;
  bool stop GUARDED_BY(m) = false;  // the caller wants nothing more

  // Something for the caller: the end, an answer without a body to read, or a piece of one.
  bool ready() const REQUIRES(m) { return done || (header && status != 200) || !pieces.empty(); }
};

// The remaining time in whole milliseconds, at least 1 while any remains.
int remaining(Clock::time_point deadline) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (ms <= 0) return 0;
  return ms > 0x7fffffff ? 0x7fffffff : int(ms);
}

void exchange(std::shared_ptr<Shared> s, Place place, HttpsHeaders headers,
              Clock::time_point deadline, std::size_t maxBytes, std::string caFile) {
  auto fail = [&] {
    Lock lock(s->m);
    s->failed = s->done = true;
    s->cv.notify_all();
  };
  // Each blocking step is given only what is left of the one deadline.
  auto limit = [&](HINTERNET h) {
    int ms = remaining(deadline);
    return ms > 0 && WinHttpSetTimeouts(h, ms, ms, ms, ms);
  };

  Handle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h)
    session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return fail();
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.h, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols))
      return fail();
  }
  if (!limit(session.h)) return fail();
  Handle connection(WinHttpConnect(session.h, place.host.c_str(), place.port, 0));
  if (!connection.h) return fail();
  Handle request(WinHttpOpenRequest(connection.h, L"GET", place.target.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
  if (!request.h) return fail();
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  if (!WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
    return fail();
  if (!caFile.empty()) {
    // The system's roots do not count; the file's are checked once the handshake is done,
    // before anything of the answer is read.
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
      return fail();
  }
  for (const auto& [name, value] : headers) {
    if ((name + value).find_first_of("\r\n") != std::string::npos) return fail();
    std::wstring line = wide(name + ": " + value);
    if (!WinHttpAddRequestHeaders(request.h, line.c_str(), DWORD(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return fail();
  }

  if (!limit(request.h) ||
      !WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0))
    return fail();
  if (!caFile.empty()) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request.h, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert)
      return fail();
    bool trusted = trustedBy(cert, caFile);
    CertFreeCertificateContext(cert);
    if (!trusted) return fail();
  }
  if (!limit(request.h) || !WinHttpReceiveResponse(request.h, nullptr)) return fail();

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return fail();
  std::string location;
  if (isRedirect(int(status))) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && bytes > 0) {
      std::wstring text(bytes / sizeof(wchar_t), L'\0');
      if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                              text.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
        location = narrow(std::wstring_view(text.data(), bytes / sizeof(wchar_t)));
    }
  }
  {
    Lock lock(s->m);
    s->header = true;
    s->status = int(status);
    s->location = std::move(location);
    if (status != 200) s->done = true;
    s->cv.notify_all();
    if (status != 200) return;
  }

  // One byte past the cap is enough to know the body does not fit.
  std::size_t taken = 0;
  char buf[16384];
  for (;;) {
    {
      Lock lock(s->m);
      if (s->stop) break;
    }
    DWORD got = 0;
    std::size_t want = std::min<std::size_t>(sizeof buf, maxBytes + 1 - taken);
    if (!limit(request.h) || !WinHttpReadData(request.h, buf, DWORD(want), &got)) return fail();
    Lock lock(s->m);
    if (got == 0) {
      s->complete = true;
      break;
    }
    taken += got;
    s->pieces.emplace_back(buf, got);
    s->cv.notify_all();
    if (taken > maxBytes) break;
  }
  Lock lock(s->m);
  s->done = true;
  s->cv.notify_all();
}

}  // namespace

std::optional<HttpsAnswer> httpsGet(const std::string& url, const HttpsHeaders& headers,
                                    std::chrono::steady_clock::time_point deadline,
                                    std::size_t maxBytes, const BodySink& sink,
                                    const std::string& caFile) {
  auto to = placeOf(url);
  if (!to) return std::nullopt;
  auto s = std::make_shared<Shared>();
  // Past the deadline the worker is left to end by its own time limits; it never touches
  // the caller's sink, which is fed here alone.
  startThread([s, place = std::move(*to), headers, deadline, maxBytes, caFile] {
    exchange(s, place, headers, deadline, maxBytes, caFile);
  });

  Lock lock(s->m);
  HttpsAnswer answer;
  std::size_t taken = 0;
  for (;;) {
    while (!s->ready())
      if (s->cv.wait_until(s->m, deadline) == std::cv_status::timeout) break;
    if (!s->ready()) {
      s->stop = true;
      return std::nullopt;
    }
    if (s->failed) return std::nullopt;
    if (s->header && s->status != 200) {
      answer.status = s->status;
      answer.location = s->location;
      return answer;
    }
    answer.status = 200;
    if (!s->pieces.empty()) {
      std::string piece = std::move(s->pieces.front());
      s->pieces.pop_front();
      lock.unlock();
      bool cut = taken + piece.size() > maxBytes;
      if (cut) piece.resize(maxBytes - taken);
      taken += piece.size();
      bool enough = sink(piece);
      lock.lock();
      if (cut || enough) {
        s->stop = true;
        return answer;
      }
      continue;
    }
    answer.ended = s->complete;
    return answer;
  }
}
