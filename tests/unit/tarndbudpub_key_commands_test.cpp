// The publisher's commands about keys: what they write, print and refuse.
#include "publisher/commands/command_line.h"
#include "publisher_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tarn::test {

namespace {

class KeyCommands : public PublisherTest {
protected:
	int Run(const std::vector<std::string>& arguments) {
		out_.str("");
		err_.str("");
		return publisher::RunCommandLine(arguments, out_, err_, false);
	}
	void ExpectFailure(int code, const std::string& sentence) {
		const std::string error = err_.str();
		EXPECT_THAT(error, AllOf(StartsWith("tarndbudpub: "), HasSubstr(sentence)));
		EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
		EXPECT_THAT(out_.str(), IsEmpty());
		EXPECT_EQ(code, publisher::kFailed);
	}
	Json::Value JsonPrinted() const {
		Json::Value value;
		std::istringstream(out_.str()) >> value;
		return value;
	}
	/** What the line for machines without the publisher prints, which docs/operations.md gives. */
	std::string FingerprintByOpenssl(const std::string& public_key) const {
		const std::string result = directory_ / "openssl.out";
		const std::string line =
		    "openssl pkey -pubin -in '" + public_key + "' -outform DER | tail -c 32 | sha256sum >'" + result + "'";
		EXPECT_EQ(std::system(line.c_str()), 0) << line; // NOLINT(cert-env33-c): the shell is what is described
		return ReadFile(result).substr(0, ReadFile(result).find(' '));
	}

	std::ostringstream out_;
	std::ostringstream err_;
};

TEST_F(KeyCommands, KeygenWritesAPairAndKeepsThePrivateHalfPrivate) {
	const mode_t before = umask(0);
	const int code = Run({"keygen", directory_ / "new"});
	umask(before);
	EXPECT_EQ(code, publisher::kDone);
	struct stat status {};
	ASSERT_EQ(stat((directory_ / "new.key").c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777U, 0600U);
	ASSERT_EQ(stat((directory_ / "new.pub").c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 07777U, 0644U);
	EXPECT_THAT(ReadFile(directory_ / "new.key"), StartsWith("-----BEGIN PRIVATE KEY-----"));
	EXPECT_THAT(ReadFile(directory_ / "new.pub"), StartsWith("-----BEGIN PUBLIC KEY-----"));
}

TEST_F(KeyCommands, KeygenOverwritesNothing) {
	const std::string key = ReadFile(directory_ / "key.key");
	ExpectFailure(Run({"keygen", directory_ / "key"}), "key.key exists already");
	EXPECT_EQ(ReadFile(directory_ / "key.key"), key);
	WriteFile(directory_ / "half.pub", "mine");
	ExpectFailure(Run({"keygen", directory_ / "half"}), "half.pub exists already");
	EXPECT_EQ(ReadFile(directory_ / "half.pub"), "mine");
	EXPECT_FALSE(fs::exists(directory_ / "half.key"));
	ExpectFailure(Run({"keygen", directory_ / "missing/key"}), "No such file or directory");
}

TEST_F(KeyCommands, FingerprintAgreesWithWhatOpensslMakesOfTheFile) {
	ASSERT_EQ(Run({"keygen", directory_ / "new"}), publisher::kDone);
	const std::string printed = out_.str();
	const std::string key = directory_ / "key.pub";
	const std::string other = directory_ / "new.pub";
	const std::string expected = FingerprintByOpenssl(key);
	ASSERT_EQ(expected.size(), 64U);
	EXPECT_NE(FingerprintByOpenssl(other), expected);
	EXPECT_THAT(printed, HasSubstr("new.pub (" + FingerprintByOpenssl(other) + ")."));
	EXPECT_EQ(Run({"fingerprint", key, other}), publisher::kDone);
	EXPECT_EQ(out_.str(), expected + "  " + key + "\n" + FingerprintByOpenssl(other) + "  " + other + "\n");
	EXPECT_EQ(Run({"fingerprint", key, "--json"}), publisher::kDone);
	EXPECT_EQ(JsonPrinted()[0]["fingerprint"].asString(), expected);
	EXPECT_EQ(JsonPrinted()[0]["file"].asString(), key);
	ExpectFailure(Run({"fingerprint", key, directory_ / "key.key"}), "key.key: this is a private key; give the public");
	WriteFile(directory_ / "text", "no key");
	ExpectFailure(Run({"fingerprint", directory_ / "text"}), "text: holds no key");
	ExpectFailure(Run({"fingerprint", directory_ / "gone"}), "gone: is missing");
	EXPECT_EQ(Run({"fingerprint"}), publisher::kUsage);
}

} // namespace

} // namespace tarn::test
