#include "support/test_certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace varnet::testing {

namespace {

void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& folder,
                                        const std::vector<std::string>& dns_names) {
  std::filesystem::create_directories(folder);
  const TestCertificates made{folder / "ca.pem", folder / "server.pem", folder / "server.key"};
  const auto ca_key = folder / "ca.key";
  const auto request = folder / "server.csr";
  const auto extensions = folder / "server.ext";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

  run("openssl req -x509" + ec + " -days 2 -subj '/CN=Varnet test CA' -keyout " + quoted(ca_key) + " -out " +
      quoted(made.ca_file) +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  run("openssl req" + ec + " -subj /CN=127.0.0.1 -keyout " + quoted(made.key_file) + " -out " + quoted(request));
  std::string names = "IP:127.0.0.1,DNS:localhost";
  for (const auto& name : dns_names) names += ",DNS:" + name;
  std::ofstream(extensions) << "subjectAltName=" << names
                            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run("openssl x509 -req -days 2 -in " + quoted(request) + " -CA " + quoted(made.ca_file) + " -CAkey " +
      quoted(ca_key) + " -CAcreateserial -extfile " + quoted(extensions) + " -out " + quoted(made.cert_file));
  return made;
}

}  // namespace varnet::testing
