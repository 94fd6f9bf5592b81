/*
 * Keeps a set of certificate faults as bits in one byte and turns that set into text. Adding a
 * fault sets its bit, so duplicates have no effect. Both text methods read the set back through
 * faults(), which gives the order of kAllFaults whatever order the faults were added in, and then
 * join one piece per fault: translated sentences for a person, fixed English names for a report.
 */
#include "Platform/Shell/CertificateProblem.h"

#include <array>

#include "Platform/Foundation/Localization.h"

namespace mox {

namespace {

// faults() finds only what is listed here, and in this order. A fault left out would still make
// the problem non-empty, yet its text would be missing from both explanation() and summary().
constexpr std::array kAllFaults = {
    CertificateProblem::Fault::UnknownAuthority,
    CertificateProblem::Fault::WrongHost,
    CertificateProblem::Fault::NotYetValid,
    CertificateProblem::Fault::Expired,
    CertificateProblem::Fault::Revoked,
    CertificateProblem::Fault::InsecureAlgorithm,
    CertificateProblem::Fault::Other,
};

// The seven faults take bits 0 to 6 of the byte. Expired has the value 3, so its bit is 1 << 3 =
// 8. The byte has room for one fault more; a ninth enumerator's bit would be lost in the cast.
constexpr uint8_t bit(CertificateProblem::Fault fault) {
  return static_cast<uint8_t>(1U << static_cast<unsigned>(fault));
}

}  // namespace

CertificateProblem::CertificateProblem(std::initializer_list<Fault> faults) {
  for (Fault fault : faults) {
    add(fault);
  }
}

void CertificateProblem::add(Fault fault) {
  faults_ = static_cast<uint8_t>(faults_ | bit(fault));
}

bool CertificateProblem::has(Fault fault) const {
  return (faults_ & bit(fault)) != 0;
}

std::vector<CertificateProblem::Fault> CertificateProblem::faults() const {
  std::vector<Fault> found;
  for (Fault fault : kAllFaults) {
    if (has(fault)) {
      found.push_back(fault);
    }
  }
  return found;
}

std::string CertificateProblem::explanation() const {
  if (empty()) {
    return sentence(Fault::Other);
  }
  std::string text;
  for (Fault fault : faults()) {
    if (!text.empty()) {
      text += ' ';
    }
    text += sentence(fault);
  }
  return text;
}

// With Expired and WrongHost added in that order, faults_ is 8 | 2 = 10 and the text is "wrong
// host name, expired".
std::string CertificateProblem::summary() const {
  if (empty()) {
    return name(Fault::Other);
  }
  std::string text;
  for (Fault fault : faults()) {
    if (!text.empty()) {
      text += ", ";
    }
    text += name(fault);
  }
  return text;
}

std::string CertificateProblem::sentence(Fault fault) {
  switch (fault) {
    case Fault::UnknownAuthority:
      return tr("The certificate is not signed by an authority this machine trusts.");
    case Fault::WrongHost:
      return tr("The certificate was issued for a different name than this address.");
    case Fault::NotYetValid:
      return tr("The certificate is not valid yet, or this machine's clock is behind.");
    case Fault::Expired:
      return tr("The certificate has expired, or this machine's clock is ahead.");
    case Fault::Revoked:
      return tr("The certificate has been withdrawn by its authority.");
    case Fault::InsecureAlgorithm:
      return tr("The certificate is signed in a way that is no longer safe.");
    case Fault::Other:
      break;
  }
  return tr("The certificate could not be verified.");
}

const char* CertificateProblem::name(Fault fault) {
  switch (fault) {
    case Fault::UnknownAuthority:
      return "unknown authority";
    case Fault::WrongHost:
      return "wrong host name";
    case Fault::NotYetValid:
      return "not yet valid";
    case Fault::Expired:
      return "expired";
    case Fault::Revoked:
      return "revoked";
    case Fault::InsecureAlgorithm:
      return "insecure algorithm";
    case Fault::Other:
      break;
  }
  return "other";
}

}  // namespace mox
