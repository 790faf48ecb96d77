// A folder of its own for each format test, removed afterwards.
#pragma once

#include "tools/tests/TestFolder.h"

namespace bbw::tool::test {

using FormatTest = TestFolder;

}  // namespace bbw::tool::test
