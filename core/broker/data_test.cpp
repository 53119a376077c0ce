// Data blocks through the broker: the data broker string split, counted
// opens, mapping, the close refusal while mapped, the case rule of data
// names, and the tag queries.
#include <future>
#include <thread>

#include "core/broker/broker_testing.h"

namespace vx::test {
namespace {

// Runs the data and tag calls through one object of engine "eng", against header files that the
// fixture writes to a directory first. The helpers check the status of each call they make, so a
// test body mainly tracks handles: it opens one, reads or maps it, then closes it once for each
// successful open. A mapping has to be undone before the last close, which is refused otherwise.
class Data : public BrokerTest {
 protected:
  // The headers are written before the class and the object are opened, so that both find them.
  // The names are chosen to collide: "x" and "x:a" are both add-ons, and two more carry their
  // colon at an end.
  void SetUp() override {
    BrokerTest::SetUp();
    dir_.header("e1/eng.hdr", engine_tags("eng", "e.so") + inline_addon("inl"));
    dir_.header("e2/eng.hdr", engine_tags("other", "o.so") + tags({{"EXTRA", "from other"}}));
    dir_.header("e1/a/x.hdr", addon_tags("x") + tags({{"EXTRA", "x extra"}}),
                {{"data", "default bytes"}, {"blk", "0123456789"}, {"empty", ""}});
    dir_.header("e1/a/y.hdr", addon_tags("x:a"), {{"b", "of x:a"}, {"data", "x:a default"}});
    dir_.header("e1/a/z.hdr", addon_tags(":lead"), {{"data", "lead"}});
    dir_.header("e1/a/w.hdr", addon_tags("trail:"), {{"data", "trail"}});
    open_class();
    object_ = open_object("eng");
  }
  // Maps the whole block and copies it out before the unmap, because the pointer is good only
  // while mapped. No mapping is left behind, so the caller can close the handle straight
  // afterwards.
  std::string bytes(vx_brk_data *data) {
    const void *p = nullptr;
    EXPECT_EQ(brk_DataMap(object_, data, 0, 0, &p), 0u);
    uint32_t size = 0;
    EXPECT_EQ(brk_DataSizeQuery(object_, data, &size), 0u);
    std::string out(static_cast<const char *>(p), size);
    EXPECT_EQ(brk_DataUnmap(object_, data, p), 0u);
    return out;
  }
  vx_brk_data *open(const char *name, vx_status expected = 0) {
    // Starts as a non-null junk value, so the null check after a failure proves that the call
    // itself cleared it.
    vx_brk_data *data = reinterpret_cast<vx_brk_data *>(&data);
    EXPECT_EQ(brk_DataOpen(object_, name, &data), expected) << name;
    if (expected != 0) {
      EXPECT_EQ(data, nullptr);
    }
    return data;
  }
  vx_brk_object *object_ = nullptr;
};

TEST_F(Data, BrokerStringSplitsAtItsLastInnerColon) {
  // "x:a:b" splits at its second colon into add-on "x:a" and block "b". A colon at either end does
  // not split, so ":lead" is a whole add-on name and gets the block "data".
  struct Case {
    const char *name;
    const char *bytes;
  } cases[] = {
      {"x", "default bytes"}, {"x:blk", "0123456789"}, {"x:a:b", "of x:a"},
      {":lead", "lead"},      {"trail:", "trail"},
  };
  // "x:a" is the block "a" of "x", not the add-on "x:a".
  open("x:a", VX_HDRPARS_DATABLOCK_NOT_FOUND);
  for (const Case &c : cases) {
    vx_brk_data *data = open(c.name);
    ASSERT_NE(data, nullptr) << c.name;
    EXPECT_EQ(bytes(data), c.bytes) << c.name;
    EXPECT_EQ(brk_DataClose(object_, data), 0u);
  }
  // An inline add-on has no header file of its own to hold blocks. The next two statuses tell an
  // unknown add-on from a known one without that block.
  open("inl", VX_BRK_INVALID_COMPONENT);
  open("nobody:blk", VX_BRK_INVALID_BROKERSTRING);
  open("x:nosuch", VX_HDRPARS_DATABLOCK_NOT_FOUND);
}

TEST_F(Data, OpeningTwiceCountsAndOneHandleServesBoth) {
  vx_brk_data *first = open("x:blk");
  vx_brk_data *second = open("X:blk");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->ref_count, 2u);
  EXPECT_EQ(brk_DataClose(object_, first), 0u);
  EXPECT_EQ(bytes(second), "0123456789");  // still open
  EXPECT_EQ(brk_DataClose(object_, second), 0u);
  uint32_t size = 0;
  EXPECT_EQ(brk_DataSizeQuery(object_, second, &size), VX_BRK_INVALID_ARGUMENT);  // closed
}

TEST_F(Data, DataNamesCompareWithoutCaseWhetherTheBlockIsOpenOrNot) {
  // The first open compares the name with the header's blocks, the second with the block already
  // open; both have to ignore case.
  vx_brk_data *upper = open("x:BLK");  // the block is "blk"
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(bytes(upper), "0123456789");
  vx_brk_data *lower = open("x:blk");
  EXPECT_EQ(lower, upper);
  EXPECT_EQ(brk_DataClose(object_, lower), 0u);
  EXPECT_EQ(brk_DataClose(object_, upper), 0u);
  // Without a name the block is "data" exactly, and x:DATA is that block too.
  vx_brk_data *plain = open("x");
  EXPECT_EQ(open("x:DATA"), plain);
  EXPECT_EQ(brk_DataClose(object_, plain), 0u);
  EXPECT_EQ(brk_DataClose(object_, plain), 0u);
}

TEST_F(Data, MappingRangesAndTheCloseWhileMapped) {
  vx_brk_data *data = open("x:blk");
  uint32_t size = 0;
  EXPECT_EQ(brk_DataSizeQuery(object_, data, &size), 0u);
  EXPECT_EQ(size, 10u);
  const void *p = nullptr;
  // Offset 3 and size 4 cover bytes 3 to 6 of the ten.
  ASSERT_EQ(brk_DataMap(object_, data, 3, 4, &p), 0u);
  EXPECT_EQ(std::string(static_cast<const char *>(p), 4), "3456");
  EXPECT_EQ(brk_DataClose(object_, data), VX_HDRPARS_NOT_RELEASED);
  EXPECT_EQ(brk_DataUnmap(object_, data, p), 0u);
  const void *whole = nullptr;
  ASSERT_EQ(brk_DataMap(object_, data, 7, 0, &whole), 0u);  // size 0: all, offset ignored
  EXPECT_EQ(std::string(static_cast<const char *>(whole), 10), "0123456789");
  EXPECT_EQ(brk_DataUnmap(object_, data, whole), 0u);
  // With size 3, offset 8 would end at 11, past the ten bytes; 10 starts at the end and 100 beyond
  // it.
  for (uint32_t offset : {8u, 10u, 100u}) {
    p = &p;
    EXPECT_EQ(brk_DataMap(object_, data, offset, 3, &p), VX_BRK_DATA_READ) << offset;
    EXPECT_EQ(p, nullptr);
  }
  EXPECT_EQ(brk_DataClose(object_, data), 0u);  // the failed maps left nothing mapped

  vx_brk_data *empty = open("x:empty");
  p = &p;
  EXPECT_EQ(brk_DataMap(object_, empty, 0, 0, &p), 0u);
  EXPECT_EQ(p, nullptr);  // an empty block maps nothing
  EXPECT_EQ(brk_DataSizeQuery(object_, empty, &size), 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(brk_DataClose(object_, empty), 0u);
}

// The size is the data record's own: it needs no object, and no class lock
// (another thread holds it here), and refuses only a handle that is not open.
TEST_F(Data, SizeQueryNeedsNoObjectAndNoLock) {
  vx_brk_data *data = open("x:blk");
  vx_brk_object *closed = open_object(nullptr);
  ASSERT_EQ(close_object(closed), 0u);
  std::promise<void> held, done;
  // The lock is held by another thread because its owner could enter it again. A query that took
  // the lock would hang here instead of failing.
  std::thread holder([&] {
    critsec_Enter(cls_->lock);
    held.set_value();
    done.get_future().wait();
    critsec_Leave(cls_->lock);
  });
  held.get_future().wait();
  // The checks in this loop do not return early: that would destroy the thread before it is joined
  // and end the process.
  for (vx_brk_object *object : {static_cast<vx_brk_object *>(nullptr), closed}) {
    // 77 is neither expected answer, so a size left unwritten shows up.
    uint32_t size = 77;
    EXPECT_EQ(brk_DataSizeQuery(object, data, &size), 0u);
    EXPECT_EQ(size, 10u);
    size = 77;
    EXPECT_EQ(brk_DataSizeQuery(object, nullptr, &size), VX_BRK_INVALID_ARGUMENT);
    EXPECT_EQ(size, 0u);
  }
  done.set_value();
  holder.join();
  EXPECT_EQ(brk_DataClose(object_, data), 0u);
  uint32_t size = 77;
  EXPECT_EQ(brk_DataSizeQuery(nullptr, data, &size), VX_BRK_INVALID_ARGUMENT);  // closed
  EXPECT_EQ(size, 0u);
}

TEST_F(Data, TagQueriesAnswerFromEnginesAddOnsAndDataBlocks) {
  // A failure is expected as text too: a missing tag gives 0x80150109, a target or block not found
  // 0x80150104.
  struct Case {
    const char *name;
    const vx_wchar *tag;
    const char *value;
  } cases[] = {
      {"OTHER", u"EXTRA", "from other"},  // an engine other than the object's
      {"eng", u"DLL", "e.so"},
      {"x", u"EXTRA", "x extra"},
      {"x:BLK", u"SIZE", "10"},
      {"inl", u"GETINTERFACE", "AddonGetInterface"},
      {"x", u"NOSUCH", "error 0x80150109"},
      {"eng", u"NOSUCH", "error 0x80150109"},
      {"x:nosuch", u"SIZE", "error 0x80150104"},
      {"nobody", u"NAME", "error 0x80150104"},
  };
  for (const Case &c : cases) {
    const vx_wchar *value = nullptr;
    vx_status s = brk_TagQuery(object_, c.name, c.tag, &value);
    std::string got = s == 0 ? std::string() : "error " + hex(s);
    // The test on s keeps the loop from reading through value after a failed query.
    for (const vx_wchar *p = value; s == 0 && *p != 0; ++p) got.push_back(static_cast<char>(*p));
    EXPECT_EQ(got, c.value) << c.name;
    if (s == 0) {
      EXPECT_EQ(brk_TagRelease(object_, value), 0u);
    }
  }
  EXPECT_EQ(brk_TagRelease(object_, nullptr), VX_BRK_INVALID_ARGUMENT);
  const vx_wchar *value = nullptr;
  EXPECT_EQ(brk_TagQuery(object_, "x", nullptr, &value), VX_BRK_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace vx::test
