#include "tests/plugins/catalogue/manager/ManagerFixture.h"

namespace ovrin {
namespace {

using ManagerViewTest = test::ManagerFixture;

TEST_F(ManagerViewTest, OpensOverRealServices) {
    writePlugin("alpha", "id = 'alpha', name = 'Alpha', version = '1.0.0'");
    makeView();
    openInstalled();
    EXPECT_TRUE(view->open);
}

} // namespace
} // namespace ovrin
