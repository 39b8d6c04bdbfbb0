// Back ends are made by name through the registry; the tests' fake is known
// to it by its one registration line, like the program's own back ends.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/audio_backend.h"
#include "support/fake_audio_backend.h"

namespace qz {
namespace {

TEST(BackendRegistry, MakesTheFakeByNameAndRefusesUnknownNames) {
    const std::vector<std::string> names = backend_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "fake"), names.end());

    const std::unique_ptr<AudioBackend> backend = make_backend("fake");
    ASSERT_NE(dynamic_cast<test::FakeAudioBackend*>(backend.get()), nullptr);
    EXPECT_TRUE(backend->outputs().empty()) << "a fresh fake lists nothing";

    EXPECT_THROW(make_backend("no-such-backend"), std::invalid_argument);
    EXPECT_THROW(make_backend(""), std::invalid_argument);
}

}  // namespace
}  // namespace qz
