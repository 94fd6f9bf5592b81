/*
 * Translates GLib's certificate flags into the shell's own faults by ticking off each known flag
 * and looking at what remains.
 */
#include "Platform/Shell/Gtk/CertificateFlags.h"

#include <array>

namespace mox {

CertificateProblem certificateProblem(GTlsCertificateFlags flags) {
  using Fault = CertificateProblem::Fault;
  struct Mapping {
    GTlsCertificateFlags flag;
    Fault fault;
  };
  static constexpr std::array kMappings = {
      Mapping{G_TLS_CERTIFICATE_UNKNOWN_CA, Fault::UnknownAuthority},
      Mapping{G_TLS_CERTIFICATE_BAD_IDENTITY, Fault::WrongHost},
      Mapping{G_TLS_CERTIFICATE_NOT_ACTIVATED, Fault::NotYetValid},
      Mapping{G_TLS_CERTIFICATE_EXPIRED, Fault::Expired},
      Mapping{G_TLS_CERTIFICATE_REVOKED, Fault::Revoked},
      Mapping{G_TLS_CERTIFICATE_INSECURE, Fault::InsecureAlgorithm},
      Mapping{G_TLS_CERTIFICATE_GENERIC_ERROR, Fault::Other},
  };
  CertificateProblem problem;
  // Holds the flags not yet accounted for: each match clears its own, so a non-zero rest after the
  // loop means a flag that the table lacks.
  auto rest = static_cast<unsigned>(flags);
  for (const Mapping& mapping : kMappings) {
    if ((rest & static_cast<unsigned>(mapping.flag)) != 0) {
      problem.add(mapping.fault);
      rest &= ~static_cast<unsigned>(mapping.flag);
    }
  }
  // An unknown flag beside EXPIRED gives Expired and Other; no flags at all give Other alone, so
  // the result is not empty.
  if (rest != 0 || problem.empty()) {
    problem.add(Fault::Other);
  }
  return problem;
}

}  // namespace mox
