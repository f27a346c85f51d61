// The application object: the program's icon on every window and Qt's own
// texts (dialog buttons) in Chinese, found where the package or the zip
// puts them.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QIcon>
#include <QPushButton>

#include "app/application.h"

namespace quilora {
namespace {

TEST(Application, GivesEveryWindowTheIconInEachSize) {
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 256})
        EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
    QWidget window;
    EXPECT_EQ(window.windowIcon().cacheKey(), icon.cacheKey());
}

TEST(Application, QtsOwnButtonsSpeakChinese) {
    const auto* app = dynamic_cast<const Application*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(app->HasQtTranslation())
        << "qtbase_zh_CN.qm in none of " << QtTranslationFolders().join(QStringLiteral(", ")).toStdString();
    const QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");
}

} // namespace
} // namespace quilora
