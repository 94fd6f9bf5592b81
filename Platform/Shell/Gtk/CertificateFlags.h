#pragma once
// The TLS library's verdict on a certificate as the problem a person is told about.
#include <gio/gio.h>

#include "Platform/Shell/CertificateProblem.h"

namespace mox {

// Every flag set becomes a fault; a flag this build does not know, or none at all (the
// library refused the certificate without saying why), becomes Other.
CertificateProblem certificateProblem(GTlsCertificateFlags flags);

}  // namespace mox
