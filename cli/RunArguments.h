#pragma once
#include <functional>
#include <string>
#include <vector>

#include "cli/Certificates.h"

// The arguments of a run on drives (wipe, verify): the drive letters, the
// certificate options every run takes, and the options of the command.
namespace cli {

// An option of one command. `take` is given the value that follows the
// option when it takes one (else an empty text); false, with `error` set,
// refuses the value.
struct RunOption {
  const char* name;
  bool takesValue;
  std::function<bool(const std::string& value, std::string& error)> take;
};

struct RunArguments {
  std::vector<char> letters;  // in the order given; several run side by side
  CertificateRequest certificate;
};

// False with `error` ("no drive given", "unexpected argument 'x'",
// "--label needs a value" or what an option's `take` said) when the
// arguments are not a run's; a letter may be named twice here, the batch
// refuses that with the drives in view.
[[nodiscard]] bool ParseRunArguments(const std::vector<std::string>& args, const std::vector<RunOption>& options,
                                     RunArguments& out, std::string& error);

}  // namespace cli
