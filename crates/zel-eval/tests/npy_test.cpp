#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eval_test_support.hpp"
#include "zel_codegen/eval/npy.hpp"
#include "zel_test_support/process.hpp"

namespace zel_eval_tests {
namespace {

using zel_codegen::eval::npy_bytes;
using zel_codegen::eval::parse_npy;
using zel_codegen::eval::read_npy;
using zel_codegen::eval::write_npy;

const std::string dict_2x3 = "{'descr': '<f4', 'fortran_order': False, 'shape': (2, 3), }";

// A version 1.0 file around `header`, padded to 64 bytes as the writer pads.
std::string file_with_header(const std::string& header, const std::string& data) {
    std::string padded = header;
    padded.append(63 - (10 + header.size()) % 64, ' ');
    padded += '\n';
    std::string bytes = "\x93NUMPY\x01";
    bytes += '\0';
    bytes += static_cast<char>(padded.size() & 0xff);
    bytes += static_cast<char>(padded.size() >> 8);
    return bytes + padded + data;
}

TEST(Npy, WritesVersionOneWithAnAlignedHeader) {
    const std::string bytes = npy_bytes(tensor({2, 3}, {1, 2, 3, 4, 5, 6}));
    // 10 bytes of prefix and 59 of dictionary, padded to 128.
    EXPECT_EQ(bytes.substr(0, 128), file_with_header(dict_2x3, ""));
    ASSERT_EQ(bytes.size(), 128u + 6 * 4);
    // 1.0f is 0x3f800000, stored little-endian.
    EXPECT_EQ(bytes.substr(128, 4), std::string("\x00\x00\x80\x3f", 4));
}

TEST(Npy, ReadsBackWhatItWrites) {
    for (const TensorShape& shape : {TensorShape{}, TensorShape{3}, TensorShape{2, 3},
                                     TensorShape{2, 0, 3}, TensorShape{1, 1, 1, 1, 1, 1, 1, 2}}) {
        const Tensor original = random_tensor(shape, 7);
        const auto parsed = parse_npy(npy_bytes(original));
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        EXPECT_EQ(parsed->shape(), shape);
        EXPECT_EQ(values_of(*parsed), values_of(original));
    }
}

TEST(Npy, ReadsHeadersWrittenOtherwise) {
    // Keys in another order, double quotes, no trailing comma, a one-axis tuple, version 2.0.
    const std::string data("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
    const auto reordered =
        parse_npy(file_with_header("{\"shape\": (2,), 'fortran_order':False,'descr':'<f4'}", data));
    ASSERT_TRUE(reordered.has_value()) << reordered.error();
    EXPECT_EQ(to_string(*reordered), "Tensor([2], [1, 2])");

    const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (2,)}\n";
    std::string version2 = "\x93NUMPY\x02";
    version2 += '\0';
    version2 += static_cast<char>(header.size());
    version2 += std::string(3, '\0') + header + data;
    const auto parsed = parse_npy(version2);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(to_string(*parsed), "Tensor([2], [1, 2])");
}

TEST(Npy, RefusesWhatItCannotRead) {
    const std::string six_floats(24, '\0');
    struct Case {
        std::string bytes;
        std::string error;
    };
    const Case cases[] = {
        {"PK\x03\x04 not an array", "not a .npy file: it does not start with \\x93NUMPY"},
        {std::string("\x93NUMPY\x04\x00\x00\x00", 10), "version 4 of the .npy format is not read"},
        {std::string("\x93NUMPY\x01\x00\x40\x00{'descr'", 18), "the file ends inside its header"},
        {file_with_header("['descr']", ""), "the header does not start with '{'"},
        {file_with_header("{'descr' '<f4'}", ""),
         "the header has an entry that is not 'key': value"},
        {file_with_header("{'descr': 4}", ""), "the header has a 'descr' that is not a string"},
        {file_with_header("{'fortran_order': 0}", ""),
         "the header has a 'fortran_order' that is not True or False"},
        {file_with_header("{'shape': [2, 3]}", ""),
         "the header has a 'shape' that is not a tuple of extents"},
        {file_with_header("{'shape': (2, -3)}", ""),
         "the header has a 'shape' that is not a tuple of extents"},
        {file_with_header("{'order': 'C'}", ""), "the header has an unknown key 'order'"},
        {file_with_header("{'descr': '<f4' 'shape': ()}", ""),
         "the header has entries not separated by ','"},
        {file_with_header("{'descr': '<f4'} x", ""), "the header has text after its closing '}'"},
        {file_with_header("{'descr': '<f4', 'shape': ()}", ""),
         "the header lacks one of 'descr', 'fortran_order' and 'shape'"},
        {file_with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (3,)}", six_floats),
         "the elements are '<f8'; only little-endian float32 ('<f4') is read"},
        {file_with_header("{'descr': '>f4', 'fortran_order': False, 'shape': (2, 3)}", six_floats),
         "the elements are '>f4'; only little-endian float32 ('<f4') is read"},
        {file_with_header("{'descr': '<f4', 'fortran_order': True, 'shape': (2, 3)}", six_floats),
         "the elements are in Fortran order; only C order is read"},
        {file_with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (4294967296,)}", ""),
         "an extent of 4294967296 exceeds the largest a shape holds, 4294967295"},
        {file_with_header(dict_2x3, six_floats.substr(1)),
         "the file holds 23 bytes of elements; its shape (2, 3) needs 24"},
        {file_with_header(dict_2x3, six_floats + "x"),
         "the file holds 25 bytes of elements; its shape (2, 3) needs 24"},
        {file_with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (4294967295, "
                          "4294967295, 4294967295)}",
                          six_floats),
         "the file holds 24 bytes of elements; its shape (4294967295, 4294967295, 4294967295) "
         "needs more"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_npy(c.bytes);
        ASSERT_FALSE(parsed.has_value()) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

class NpyFiles : public testing::Test {
  protected:
    void SetUp() override {
        directory =
            std::filesystem::temp_directory_path() /
            ("zel-npy-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Runs the build's Python with NumPy on `script`: what it prints, or how it failed. The build
    // is configured only where that Python imports NumPy, so a failed import fails the test.
    std::string python(const std::string& script) {
        const auto result =
            zel_test_support::run_program(ZEL_PYTHON3, {"-c", "import numpy\n" + script});
        return result.status == 0 ? result.out
                                  : "status " + std::to_string(result.status) + ": " + result.err;
    }

    std::filesystem::path directory;
};

TEST_F(NpyFiles, NumPyReadsTheFilesWritten) {
    const std::filesystem::path file = directory / "written.npy";
    ASSERT_TRUE(write_npy(file, tensor({2, 3}, {1, 2.5f, -3, 4, 5, 1e-20f})).has_value());
    EXPECT_EQ(
        python("a = numpy.load('" + file.string() + "')\nprint(a.dtype, a.shape, a.tolist())"),
        "float32 (2, 3) [[1.0, 2.5, -3.0], [4.0, 5.0, 9.999999682655225e-21]]\n");
    const std::filesystem::path scalar = directory / "scalar.npy";
    ASSERT_TRUE(write_npy(scalar, tensor({}, {7})).has_value());
    EXPECT_EQ(
        python("a = numpy.load('" + scalar.string() + "')\nprint(a.dtype, a.shape, a.tolist())"),
        "float32 () 7.0\n");
}

TEST_F(NpyFiles, ReadsTheFilesNumPyWrites) {
    const std::filesystem::path file = directory / "numpy.npy";
    ASSERT_EQ(python("numpy.save('" + file.string() +
                     "', numpy.arange(6, dtype='<f4').reshape(2, 1, 3) / 4)"),
              "");
    const auto read = read_npy(file);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(to_string(*read), "Tensor([2, 1, 3], [[[0, 0.25, 0.5]], [[0.75, 1, 1.25]]])");

    const std::filesystem::path doubles = directory / "doubles.npy";
    ASSERT_EQ(python("numpy.save('" + doubles.string() + "', numpy.zeros(3))"), "");
    const auto refused = read_npy(doubles);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), doubles.string() +
                                   ": the elements are '<f8'; only little-endian float32 ('<f4') "
                                   "is read");
}

TEST_F(NpyFiles, SaysWhichFileItCannotOpen) {
    const std::filesystem::path missing = directory / "missing.npy";
    const auto read = read_npy(missing);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "cannot read " + missing.string() + ": No such file or directory");
    const std::filesystem::path unwritable = directory / "no-such-directory" / "out.npy";
    const auto written = write_npy(unwritable, tensor({1}, {1}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(),
              "cannot write " + unwritable.string() + ": No such file or directory");
}

}  // namespace
}  // namespace zel_eval_tests
