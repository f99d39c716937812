#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstring>
#include <memory>

#include "platform/base/strings.h"
#include "platform/http/host_name.h"
#include "platform/http/trust.h"
#include "platform/os/internal_windows.h"
#include "platform/os/wide_text.h"

namespace zeb::platform::http {

namespace {

using platform::base::Error;
using platform::os::SystemErrorText;
using platform::os::internal::Utf8;

struct StoreClose {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
using Store = std::unique_ptr<void, StoreClose>;

struct CertFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using Cert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct LocalFreeDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

Store MemoryStore() {
  return Store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

bool SameCertificate(const CERT_CONTEXT* a, const CERT_CONTEXT* b) {
  return a->cbCertEncoded == b->cbCertEncoded &&
         std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

bool IsAnchor(HCERTSTORE anchors, const CERT_CONTEXT* cert) {
  const CERT_CONTEXT* it = nullptr;
  while ((it = CertEnumCertificatesInStore(anchors, it)) != nullptr) {
    if (SameCertificate(it, cert)) {
      CertFreeCertificateContext(it);
      return true;
    }
  }
  return false;
}

// The names that the certificate is issued for.
CertificateNames NamesOf(const CERT_CONTEXT* cert) {
  CertificateNames names;
  const CERT_EXTENSION* ext = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (ext != nullptr) {
    names.has_alt_names = true;
    CERT_ALT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData,
                            ext->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
      std::unique_ptr<CERT_ALT_NAME_INFO, LocalFreeDeleter> owned(info);
      for (DWORD i = 0; i < info->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
        if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME && e.pwszDNSName != nullptr) {
          names.dns_names.push_back(Utf8(e.pwszDNSName));
        } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS) {
          names.ip_addresses.emplace_back(reinterpret_cast<const char*>(e.IPAddress.pbData),
                                          e.IPAddress.cbData);
        }
      }
    }
  }
  wchar_t cn[256] = {};
  char oid[] = szOID_COMMON_NAME;
  if (CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0, oid, cn, 256) > 1) {
    names.common_name = Utf8(cn);
  }
  return names;
}

std::string ChainErrorText(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "certificate has expired or is not yet valid";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "certificate signature is invalid";
  if (status & CERT_TRUST_IS_REVOKED) return "certificate has been revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return "certificate is not valid for server authentication";
  }
  if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) {
    return "certificate issued by a certificate that is not a certificate authority";
  }
  return platform::base::Format("certificate chain is not valid (status 0x%lx)", status);
}

}  // namespace

struct TrustAnchors::Store {
  zeb::platform::http::Store certs;
};

TrustAnchors::TrustAnchors(std::unique_ptr<Store> store) : store_(std::move(store)) {}
TrustAnchors::TrustAnchors(TrustAnchors&&) noexcept = default;
TrustAnchors& TrustAnchors::operator=(TrustAnchors&&) noexcept = default;
TrustAnchors::~TrustAnchors() = default;

platform::base::Result<TrustAnchors> TrustAnchors::FromPem(std::string_view pem) {
  auto store = std::make_unique<Store>();
  store->certs = MemoryStore();
  if (!store->certs) return Error("cannot make a certificate store");
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  size_t count = 0;
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    const size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) return Error("a certificate is cut short");
    const std::string block(pem.substr(at, end + kEnd.size() - at));
    at = end + kEnd.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      return Error("a certificate is not valid base64");
    }
    std::string der(size, '\0');
    CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                         reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
    if (!CertAddEncodedCertificateToStore(store->certs.get(), X509_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(der.data()), size,
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return Error("a certificate does not decode: " + SystemErrorText(GetLastError()));
    }
    ++count;
  }
  if (count == 0) return Error("no certificate in the file");
  return TrustAnchors(std::move(store));
}

platform::base::Status VerifyServerChain(const std::vector<std::string>& chain,
                                         const TrustAnchors& anchors, std::string_view host) {
  if (chain.empty()) return Error("the server sent no certificate");
  // What the server sent and the anchors, where the system looks for issuers.
  zeb::platform::http::Store sent = MemoryStore();
  zeb::platform::http::Store all(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!sent || !all) return Error("cannot make a certificate store");
  Cert leaf;
  for (const std::string& der : chain) {
    const CERT_CONTEXT* added = nullptr;
    if (!CertAddEncodedCertificateToStore(
            sent.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, leaf ? nullptr : &added)) {
      return Error("the server's certificate does not decode");
    }
    if (!leaf) leaf.reset(added);
  }
  CertAddStoreToCollection(all.get(), sent.get(), 0, 0);
  CertAddStoreToCollection(all.get(), anchors.store().certs.get(), 0, 0);

  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  const CERT_CHAIN_CONTEXT* raw = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf.get(), nullptr, all.get(), &para, 0, nullptr, &raw)) {
    return Error("cannot build the certificate chain: " + SystemErrorText(GetLastError()));
  }
  Chain built(raw);
  if (built->cChain == 0 || built->rgpChain[0]->cElement == 0) {
    return Error("certificate signed by unknown authority");
  }
  // The system trusts its own roots; here only the anchors count, so the chain is walked from
  // the server's certificate to the first anchor, and every certificate up to it must be sound.
  // A root that the system does not know is no fault, nor unknown revocation (none is checked).
  const CERT_SIMPLE_CHAIN& simple = *built->rgpChain[0];
  constexpr DWORD kIgnored = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                             CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_IS_PARTIAL_CHAIN;
  bool anchored = false;
  for (DWORD i = 0; i < simple.cElement && !anchored; ++i) {
    const CERT_CHAIN_ELEMENT& element = *simple.rgpElement[i];
    const DWORD status = element.TrustStatus.dwErrorStatus & ~kIgnored;
    if (status != 0) return Error(ChainErrorText(status));
    anchored = IsAnchor(anchors.store().certs.get(), element.pCertContext);
  }
  if (!anchored) return Error("certificate signed by unknown authority");
  if (!CertificateMatchesHost(NamesOf(leaf.get()), host)) {
    return Error("certificate is not valid for " + platform::base::Quote(host));
  }
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::http
