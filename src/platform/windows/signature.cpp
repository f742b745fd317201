/*
 * Decides whether a file carries an embedded Authenticode signature that leads up to an accepted
 * root and names the expected publisher. verify_code_signature runs the checks in a fixed order:
 * it opens the roots, insists on a publisher, verifies the signature, pulls out the signer, judges
 * its chain and compares its name. The first check that fails puts its reason in the verdict and
 * returns, so ok becomes true only after the last one. Small owning structs hold the CryptoAPI
 * handles, which lets each early return release them.
 */
#include "platform/signature.h"

// windows.h first, then wincrypt.h, which the trust headers build on.
#include <windows.h>

#include <wincrypt.h>

#include <softpub.h>
#include <wintrust.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/text_path.h"
#include "platform/windows/win_text.h"

// Authenticode in three steps, each of which must pass: WinVerifyTrust for the signature
// itself (present, intact, over this very content); the signer's certificate chain built and
// checked under the Authenticode policy, ending at one of the configured roots and no other
// (WinVerifyTrust alone trusts whatever the machine's store trusts, and Wine's trusts any root);
// and the signer's common name. Anything unexpected fails.
namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// Store lookups take a certificate encoding and a message encoding in one argument, hence both
// flags.
constexpr DWORD ENCODING = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Owns a store handle, which the API calls may write straight into. Pass it by reference: a copy
// would close the same handle twice. Closing with flag 0 leaves certificate contexts taken from
// the store usable until they are freed themselves.
struct Store {
  HCERTSTORE handle = nullptr;
  ~Store() {
    if (handle != nullptr)
      CertCloseStore(handle, 0);
  }
};

// Owns the decoded PKCS #7 message, which signer_of needs only while it reads who signed.
struct Message {
  HCRYPTMSG handle = nullptr;
  ~Message() {
    if (handle != nullptr)
      CryptMsgClose(handle);
  }
};

// Owns one reference to a certificate, as a store lookup hands it out.
struct Certificate {
  PCCERT_CONTEXT context = nullptr;
  ~Certificate() {
    if (context != nullptr)
      CertFreeCertificateContext(context);
  }
};

// Owns a built chain. The certificates reached through it belong to it, so a pointer such as top
// in chain_fault must not outlive it.
struct Chain {
  PCCERT_CHAIN_CONTEXT context = nullptr;
  ~Chain() {
    if (context != nullptr)
      CertFreeCertificateChain(context);
  }
};

// What WinVerifyTrust says of the file's signature, with the trust decision left out: the roots
// that decide are ours, not the machine's.
std::optional<std::string> signature_fault(const fs::path& file) {
  // file_info keeps only a pointer to this text, so it has to live until the closing call below.
  const std::wstring name = file.wstring();
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = name.c_str();
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  // URL retrieval stays within the local cache, so the check does not go to the network.
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that no user is there to ask.
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The verify call leaves state behind that only a second call with the close action frees, using
  // the same data and action. Its return value is ignored; the verdict was saved in result before.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  switch (static_cast<HRESULT>(result)) {
    case ERROR_SUCCESS:
    // These three codes complain about the chain or its root, not about the content, so they count
    // as no fault here. chain_fault builds the chain again and rules on it.
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
    case CERT_E_UNTRUSTEDTESTROOT:
      return std::nullopt;
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return "安装程序没有数字签名";
    case TRUST_E_BAD_DIGEST:
      return "文件内容与签名不符，可能已被篡改";
    // Everything else is a refusal, an expired certificate (CERT_E_EXPIRED) included.
    default:
      return "签名无法校验（" + win::error_text(static_cast<DWORD>(result)) + "）";
  }
}

// The certificates of a PEM file, in a store of their own.
bool load_roots(const fs::path& pem_file, Store& roots) {
  const auto text = read_regular_file(pem_file, 4 * 1024 * 1024);
  if (!text)
    return false;
  roots.handle = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (roots.handle == nullptr)
    return false;
  constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view END = "-----END CERTIFICATE-----";
  int loaded = 0;
  // Each round handles one BEGIN...END block and resumes the search at its END marker. A block
  // without an END stops the loop, and one that does not decode is skipped, so the usable
  // certificates around it still load.
  for (std::size_t at = text->find(BEGIN); at != std::string::npos; at = text->find(BEGIN, at)) {
    const std::size_t end = text->find(END, at);
    if (end == std::string::npos)
      break;
    const std::string block = text->substr(at, end + END.size() - at);
    at = end;
    DWORD size = 0;
    // The first call only measures the decoded size; the second one fills the buffer.
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(roots.handle, X509_ASN_ENCODING,
                                         reinterpret_cast<const BYTE*>(der.data()), size,
                                         CERT_STORE_ADD_ALWAYS, nullptr)) {
      ++loaded;
    }
  }
  // One usable certificate is enough; a file that yields none fails, since no chain could end in
  // an empty store.
  return loaded > 0;
}

// The signer's certificate and the certificates the signature carries.
bool signer_of(const fs::path& file, Store& carried, Certificate& signer) {
  const std::wstring name = file.wstring();
  Message message;
  // Only a PKCS #7 signature embedded in a binary file is accepted. One call yields both the store
  // of carried certificates and the open message.
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, name.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &carried.handle, &message.handle, nullptr)) {
    return false;
  }
  DWORD size = 0;
  // Index 0 asks for the first signer. The answer is a CERT_INFO in which the issuer and serial
  // number identify the certificate, and its size must be asked for first.
  if (!CryptMsgGetParam(message.handle, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size))
    return false;
  std::string info(size, '\0');
  if (!CryptMsgGetParam(message.handle, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size))
    return false;
  // CERT_FIND_SUBJECT_CERT matches on that issuer and serial number. The context found is the
  // caller's to free, which signer does.
  signer.context =
      CertFindCertificateInStore(carried.handle, ENCODING, 0, CERT_FIND_SUBJECT_CERT,
                                 reinterpret_cast<const CERT_INFO*>(info.data()), nullptr);
  return signer.context != nullptr;
}

// Looks for this exact certificate, not merely one with the same subject name. The context found
// is only proof of presence, so it is freed at once.
bool in_store(HCERTSTORE store, PCCERT_CONTEXT cert) {
  PCCERT_CONTEXT found =
      CertFindCertificateInStore(store, ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  if (found == nullptr)
    return false;
  CertFreeCertificateContext(found);
  return true;
}

// The chain from the signer up, with the carried certificates and our roots to build it from;
// empty when it is sound under the Authenticode policy and its top is one of our roots.
std::optional<std::string> chain_fault(PCCERT_CONTEXT signer, HCERTSTORE carried,
                                       HCERTSTORE roots) {
  Store both;
  // A collection searches its member stores without copying their certificates, so intermediates
  // from the signature and configured roots are found in one place.
  both.handle = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
  if (both.handle == nullptr || !CertAddStoreToCollection(both.handle, carried, 0, 0) ||
      !CertAddStoreToCollection(both.handle, roots, 0, 0)) {
    return "签名无法校验";
  }
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  Chain chain;
  // The null time means that validity periods are judged as of now.
  if (!CertGetCertificateChain(nullptr, signer, nullptr, both.handle, &para, 0, nullptr,
                               &chain.context) ||
      chain.context->cChain == 0) {
    return "签名证书链不受信任";
  }
  // Whether the machine trusts the root does not count; which root it is, below, does.
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.dwFlags = CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // The return value says only whether the policy could be checked; the outcome is in dwError, so
  // both are tested.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain.context, &policy,
                                        &status) ||
      status.dwError != 0) {
    return "签名证书链不受信任（" + win::error_text(status.dwError) + "）";
  }
  const CERT_SIMPLE_CHAIN* simple = chain.context->rgpChain[0];
  // The untrusted-root bit is masked out and any other bit still refuses the chain. For example,
  // 0x20 (untrusted root) leaves 0, while 0x21 (also outside its validity period) leaves 0x1.
  const DWORD faults = simple->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (faults != 0 || simple->cElement == 0)
    return "签名证书链不受信任";
  // Elements run from the signer at index 0 to the top, so with three elements the top is index 2.
  const PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
  // Equal subject and issuer names mark a root. Without this test a chain that stops at an
  // intermediate could pass if that intermediate were in the store.
  const bool self_signed = CertCompareCertificateName(X509_ASN_ENCODING, &top->pCertInfo->Subject,
                                                      &top->pCertInfo->Issuer) != FALSE;
  if (!self_signed || !in_store(roots, top))
    return "签名证书链不受信任（根证书不在受信任列表中）";
  return std::nullopt;
}

// The subject's one common name; nothing when there is none or more than one.
std::optional<std::string> common_name(PCCERT_CONTEXT cert) {
  const CERT_NAME_BLOB& subject = cert->pCertInfo->Subject;
  DWORD size = 0;
  if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0, nullptr,
                         &size)) {
    return std::nullopt;
  }
  std::string buffer(size, '\0');
  if (!CryptDecodeObject(X509_ASN_ENCODING, X509_NAME, subject.pbData, subject.cbData, 0,
                         buffer.data(), &size)) {
    return std::nullopt;
  }
  // The decoded structure points into buffer, so buffer must stay alive and unchanged while name
  // is read.
  const auto* name = reinterpret_cast<const CERT_NAME_INFO*>(buffer.data());
  std::optional<std::string> found;
  for (DWORD i = 0; i < name->cRDN; ++i) {
    // One RDN can hold several attributes, so both levels are walked; a second common name at
    // either level gives no result rather than a choice between two.
    for (DWORD j = 0; j < name->rgRDN[i].cRDNAttr; ++j) {
      const CERT_RDN_ATTR& attr = name->rgRDN[i].rgRDNAttr[j];
      if (std::string_view(attr.pszObjId) != szOID_COMMON_NAME)
        continue;
      if (found)
        return std::nullopt;
      const DWORD n = CertRDNValueToStrW(attr.dwValueType,
                                         const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value), nullptr, 0);
      // The length n counts the terminating null: a four-letter name gives 5, and the loop below
      // trims it back to 4 so that the comparison with the publisher can match.
      std::wstring text(n, L'\0');
      CertRDNValueToStrW(attr.dwValueType, const_cast<CERT_RDN_VALUE_BLOB*>(&attr.Value),
                         text.data(), n);
      while (!text.empty() && text.back() == L'\0')
        text.pop_back();
      found = win::narrow(text);
    }
  }
  return found;
}

}  // namespace

// The empty path makes verify_code_signature use the current user's ROOT store.
fs::path system_trusted_roots() {
  return {};
}

SignatureVerdict verify_code_signature(const fs::path& file, const SignaturePolicy& policy) {
  SignatureVerdict verdict;
  Store roots;
  if (policy.trusted_roots.empty()) {
    roots.handle =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                      CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG, L"ROOT");
    if (roots.handle == nullptr) {
      verdict.reason = "无法打开系统的受信任根证书存储";
      return verdict;
    }
  } else if (!load_roots(policy.trusted_roots, roots)) {
    verdict.reason = "受信任的根证书文件不存在: " + path_to_utf8(policy.trusted_roots);
    return verdict;
  }
  // Refused before the file is looked at: an empty common name would otherwise equal an empty
  // expectation.
  if (policy.expected_publisher.empty()) {
    verdict.reason = "未设置预期的发布者";
    return verdict;
  }
  if (auto fault = signature_fault(file)) {
    verdict.reason = *fault;
    return verdict;
  }
  Store carried;
  Certificate signer;
  if (!signer_of(file, carried, signer)) {
    verdict.reason = "无法读取签名者证书";
    return verdict;
  }
  if (auto fault = chain_fault(signer.context, carried.handle, roots.handle)) {
    verdict.reason = *fault;
    return verdict;
  }
  const auto name = common_name(signer.context);
  if (!name) {
    verdict.reason = "无法读取签名者证书";
    return verdict;
  }
  // Filled in before the comparison, so a verdict that fails on the publisher still tells who
  // signed.
  verdict.signer = *name;
  if (*name != policy.expected_publisher) {
    verdict.reason = "签名者「" + *name + "」不是预期的发布者「" + policy.expected_publisher + "」";
    return verdict;
  }
  verdict.ok = true;
  return verdict;
}

}  // namespace korvane::platform
