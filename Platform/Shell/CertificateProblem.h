#pragma once
// What is wrong with a server's certificate, in words a person reads and in short names for
// a report: the one description of a certificate problem that the app's page and the in-app
// browser share. No GTK here: the TLS library's flags are mapped in the GTK layer
// (Gtk/CertificateFlags.h). A value type; any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace mox {

class CertificateProblem {
 public:
  // One thing the TLS library found wrong. A certificate may have several at once.
  enum class Fault : uint8_t {
    UnknownAuthority,   // signed by no authority this machine trusts (or self-signed)
    WrongHost,          // issued for another name than the one the address uses
    NotYetValid,        // its validity starts later (or this machine's clock is behind)
    Expired,            // its validity has ended (or this machine's clock is ahead)
    Revoked,            // its authority has withdrawn it
    InsecureAlgorithm,  // signed with an algorithm no longer considered safe
    Other,              // rejected for a reason the TLS library does not name
  };

  CertificateProblem() = default;
  explicit CertificateProblem(std::initializer_list<Fault> faults);

  void add(Fault fault);
  bool has(Fault fault) const;
  bool empty() const { return faults_ == 0; }
  // The faults in the order above: the likeliest cause, and the one a venue acts on, first.
  std::vector<Fault> faults() const;

  // One sentence a person reads for each fault, in the person's language, joined by spaces.
  // An empty problem reads as Other: the certificate was refused for some reason.
  std::string explanation() const;
  // The faults' short English names for a report, comma-separated ("unknown authority,
  // wrong host name"); "other" for an empty problem.
  std::string summary() const;

  static std::string sentence(Fault fault);
  static const char* name(Fault fault);

  bool operator==(const CertificateProblem&) const = default;

 private:
  uint8_t faults_ = 0;
};

}  // namespace mox
