// The TLS library's flags as the certificate problem a person is told about: every flag
// named, several at once in a fixed order, and flags that say nothing still a problem; and
// the page that tells it, which shows an address from outside as text and nothing else.
#include <gtest/gtest.h>

#include <set>

#include "Platform/Shell/CertificatePage.h"
#include "Platform/Shell/Gtk/CertificateFlags.h"
#include "Platform/Shell/PageTemplate.h"

namespace mox {
namespace {

TEST(CertificateProblemTest, EveryFlagBecomesAFaultAndNoRefusalReadsAsNone) {
  struct Case {
    unsigned flags;
    const char* summary;
  };
  const Case cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown authority"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host name"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "other"},
      // A self-signed certificate for another name: the authority first, whatever the bits.
      {G_TLS_CERTIFICATE_BAD_IDENTITY | G_TLS_CERTIFICATE_UNKNOWN_CA,
       "unknown authority, wrong host name"},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_INSECURE, "expired, insecure algorithm"},
      // Refused without a reason, or for one this build does not know: still a problem.
      {0, "other"},
      {1U << 12, "other"},
      {G_TLS_CERTIFICATE_EXPIRED | (1U << 12), "expired, other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const CertificateProblem problem =
        certificateProblem(static_cast<GTlsCertificateFlags>(c.flags));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(problem.summary(), c.summary);
  }
}

TEST(CertificateProblemTest, APersonReadsOneSentencePerFault) {
  using Fault = CertificateProblem::Fault;
  EXPECT_EQ(CertificateProblem{}.explanation(), CertificateProblem::sentence(Fault::Other));
  EXPECT_EQ(CertificateProblem({Fault::WrongHost, Fault::UnknownAuthority}).explanation(),
            CertificateProblem::sentence(Fault::UnknownAuthority) + " " +
                CertificateProblem::sentence(Fault::WrongHost));
  // No two faults read alike.
  std::set<std::string> sentences;
  for (Fault fault : {Fault::UnknownAuthority, Fault::WrongHost, Fault::NotYetValid, Fault::Expired,
                      Fault::Revoked, Fault::InsecureAlgorithm, Fault::Other}) {
    EXPECT_TRUE(sentences.insert(CertificateProblem::sentence(fault)).second);
  }
}

TEST(CertificateProblemTest, ThePageShowsTheHostTheFaultAndTheAddressAsTextOnly) {
  using Fault = CertificateProblem::Fault;
  // An address whose query holds markup and a place of the page's own template.
  const std::string page = certificatePageHTML("https://venue.example:8443/app/?q=<b>@RETRY@&x='1'",
                                               CertificateProblem{Fault::Expired});
  EXPECT_NE(page.find("from venue.example:"), std::string::npos);
  EXPECT_NE(page.find(escapeHTML(CertificateProblem::sentence(Fault::Expired))), std::string::npos);
  EXPECT_NE(page.find("https://venue.example:8443/app/?q=&lt;b&gt;@RETRY@&amp;x=&#39;1&#39;"),
            std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find('@' + std::string("TITLE@")), std::string::npos);
}

}  // namespace
}  // namespace mox
