// The decode stand-in's journal keeps its last lines, in order, however often the buffer has been reused.

#include "standin/pavline/JournalLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(JournalLines, KeepsTheLastLinesInOrderAcrossReuse)
{
    JournalLines journal(3);
    EXPECT_TRUE(journal.Lines().empty());
    journal.Add("KTN_VIEW_Play", "1 0");
    journal.Add("KTN_VIEW_Stop", "");
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"KTN_VIEW_Play 1 0", "KTN_VIEW_Stop"}));
    // Many more lines than are kept, of changing lengths: the buffer's front is reused again and again.
    for (int i = 0; i < 1000; ++i)
        journal.Add("Call", std::string(static_cast<size_t>(i % 37), 'x') + std::to_string(i));
    EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"Call " + std::string(997 % 37, 'x') + "997",
                                                         "Call " + std::string(998 % 37, 'x') + "998",
                                                         "Call " + std::string(999 % 37, 'x') + "999"}));
    journal.Clear();
    EXPECT_TRUE(journal.Lines().empty());
    journal.Add("After", "clear");
    EXPECT_EQ(journal.Lines(), std::vector<std::string>{"After clear"});
}
