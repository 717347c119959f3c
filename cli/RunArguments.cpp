/*
 * Parses a run's command line: each argument is matched against the certificate options and then
 * the command's own, a matched option's value (the next argument, when it takes one) goes to its
 * take, and any other argument must be a drive letter.
 */
#include "cli/RunArguments.h"

#include "cli/CliSupport.h"

namespace cli {

bool ParseRunArguments(const std::vector<std::string>& args, const std::vector<RunOption>& options,
                       RunArguments& out, std::string& error) {
  CertificateRequest& c = out.certificate;
  auto text = [](std::string& target) {
    return [&target](const std::string& value, std::string&) {
      target = value;
      return true;
    };
  };
  // These setters write through c straight into out.certificate.
  std::vector<RunOption> all{{"--certificate-dir", true, text(c.folder)},
                             {"--operator", true, text(c.operatorName)},
                             {"--organisation", true, text(c.organisation)},
                             {"--asset-tag", true, text(c.assetTag)},
                             {"--notes", true, text(c.notes)}};
  all.insert(all.end(), options.begin(), options.end());

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const RunOption* option = nullptr;
    // No break, so when two entries share a name the later one, a command's own option, is used.
    for (const RunOption& o : all) {
      if (a == o.name) option = &o;
    }
    if (option) {
      std::string value;
      if (option->takesValue) {
        // A value-taking option as the last argument fails, e.g. {"E:", "--notes"}.
        if (i + 1 >= args.size()) {
          error = a + " needs a value";
          return false;
        }
        value = args[++i];
      }
      // A refused value stops the parse with out partly filled.
      if (!option->take(value, error)) return false;
      continue;
    }
    char letter = 0;
    if (!ParseDriveLetter(a, letter)) {
      error = "unexpected argument '" + a + "'";
      return false;
    }
    out.letters.push_back(letter);
  }
  if (out.letters.empty()) {
    error = "no drive given";
    return false;
  }
  return true;
}

}  // namespace cli
