// Every console message of the lab programs is GBK and decodes to its text.
#include <gtest/gtest.h>

#include <string>

#include "lab/lab_text.h"
#include "process.h"

TEST(LabText, MessagesDecodeFromGbk)
{
    const std::pair<const char *, const char *> messages[] = {
        {LAB_MENU_RULE, "------------------------------------------------\n"},
        {LAB_MENU_TITLE, "------------------页面置换算法------------------\n"},
        {LAB_MENU_FIFO, "[1] FIFO 算法\n"},
        {LAB_MENU_LRU, "[2] LRU 算法\n"},
        {LAB_MENU_OPT, "[3] OPT 算法\n"},
        {LAB_MENU_QUIT, "[0] 退出程序\n"},
        {LAB_MENU_PROMPT, "请输入你要进行的操作：\n"},
        {LAB_WRONG_CHOICE, "操作错误请重新输入\n"},
        {LAB_RATE_LINE, "%s算法缺页率为：%s\n"},
        {LAB_TRACE_LINE, "第%d条指令：指令号为%d,页号是%d\n"},
        {LAB_ADDRGEN_LINE, "执行第%d条指令————%d\n"},
        {LAB_PAGEMAP_LINE, "第%d条指令位于第%d页\n"},
    };
    for (auto [gbk, utf8] : messages)
        EXPECT_EQ(gbkToUtf8(gbk), utf8);
    EXPECT_EQ(std::string(LAB_MENU_RULE).size(), 49u);
}

TEST(LabText, PunctuationHasItsGbkBytes)
{
    EXPECT_NE(std::string(LAB_MENU_PROMPT).find("\xA3\xBA\n"), std::string::npos);
    EXPECT_NE(std::string(LAB_TRACE_LINE).find("\xA3\xBA"), std::string::npos);
    EXPECT_NE(std::string(LAB_TRACE_LINE).find("%d,"), std::string::npos);
    EXPECT_NE(std::string(LAB_ADDRGEN_LINE).find("\xA1\xAA\xA1\xAA\xA1\xAA\xA1\xAA%d"), std::string::npos);
    EXPECT_EQ(std::string(LAB_MENU_FIFO), "[1] FIFO \xCB\xE3\xB7\xA8\n");
}
