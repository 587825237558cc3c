// The update check against a web server that each test starts on 127.0.0.1
// (tests/shell/support/update_server.py): what is stored, what is refused,
// and that a stalled or trickling server cannot hold the check or the
// editor that destroys it.
#include "shell/Settings.h"
#include "shell/updates/Checker.h"
#include "shell/updates/Release.h"
#include "shell/updates/Request.h"
#include "shell/updates/Site.h"
#include "support/FreshHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Each check runs against a child server process that is steered through files: a test writes
// route files into the server's folder and reads the port and the request log back from it. The
// fixture sets the check address, starts a Checker thread and pumps the JUCE message loop until
// the thread ends, so that change messages can arrive. A test then compares three things: the
// stored settings, the listener counts and the log lines. The server has to have reported its port
// before an address is built, and the address has to be set before the Checker starts.
extern char** environ;

namespace
{
	using Clock = std::chrono::steady_clock;

	double secondsSince(Clock::time_point start)
	{
		return std::chrono::duration<double>(Clock::now() - start).count();
	}

	juce::File sourceFile(const char* relative)
	{
		const char* root = std::getenv("PELAGO_SOURCE_DIR");
		// getenv gives null for an unset variable, so an empty string stands in and the path then
		// no longer points into the source tree.
		return juce::File(juce::String(root != nullptr ? root : "")).getChildFile(relative);
	}

	// Runs a program to its end; its exit code, or -1 when it could not start.
	int runProgram(std::vector<std::string> args)
	{
		// These pointers refer into the strings of args, so args must neither grow nor change
		// until the spawn call has returned.
		std::vector<char*> argv;
		for (auto& a : args)
			argv.push_back(a.data());
		// The argument list ends at a null pointer; without it the spawn would read past the
		// vector.
		argv.push_back(nullptr);
		pid_t pid = 0;
		if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
			return -1;
		int status = 0;
		::waitpid(pid, &status, 0);
		// A program ended by a signal also gives -1, since it has no exit code of its own.
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// One server process of update_server.py in a folder of its own. It
	// stops by itself after its lifetime and is ended here when the test ends.
	class UpdateServer
	{
	public:
		// Starts the script and blocks until it has written its port file, so url() is usable once
		// construction is over. The tests pass "http", "tls" or "stall" as the mode, and the
		// lifetime is a second guard in case the destructor never runs.
		UpdateServer(const juce::File& folder, const char* mode, int lifetimeSeconds = 60)
			: dir(folder)
		{
			// The folder is made before the process starts, because route() writes into it and the
			// server writes beside it.
			dir.getChildFile("routes").createDirectory();
			std::vector<std::string> args = { "python3", sourceFile("tests/shell/support/update_server.py").getFullPathName().toStdString(),
				dir.getFullPathName().toStdString(), mode, "--lifetime", std::to_string(lifetimeSeconds) };
			std::vector<char*> argv;
			for (auto& a : args)
				argv.push_back(a.data());
			argv.push_back(nullptr);
			if (::posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
			{
				// After a failed spawn the value of pid is unspecified; zero tells the destructor
				// that there is no child to signal.
				pid = 0;
				// ADD_FAILURE records the failure without returning a value, which the fatal
				// ASSERT macros cannot do inside a constructor.
				ADD_FAILURE() << "python3 could not be started";
				return;
			}
			const auto portFile = dir.getChildFile("port");
			const auto start = Clock::now();
			// The port file is the sign that the server is up. Polling ends after 15 s, so a
			// script that dies early fails the test instead of hanging it.
			while (!portFile.existsAsFile() && secondsSince(start) < 15)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			// A missing file reads as an empty string and so as port 0, which the next check
			// reports.
			port = portFile.loadFileAsString().getIntValue();
			EXPECT_GT(port, 0) << "the test server did not come up";
		}

		~UpdateServer()
		{
			// The wait after the signal reaps the child, so no zombie stays behind. A server that
			// already ended by its lifetime keeps its process id until this wait, so the signal
			// cannot hit an unrelated process.
			if (pid > 0)
			{
				::kill(pid, SIGTERM);
				int status = 0;
				::waitpid(pid, &status, 0);
			}
		}

		// A copy would signal and wait for the same process a second time.
		UpdateServer(const UpdateServer&) = delete;
		UpdateServer& operator=(const UpdateServer&) = delete;

		// One route is a group of files sharing the name: the status as text, the body as raw
		// bytes and, when given, the headers. Raw bytes let a test send byte-order marks and zero
		// bytes unchanged.
		void route(const juce::String& name, int status, const juce::MemoryBlock& body, const juce::String& headers = {})
		{
			const auto routes = dir.getChildFile("routes");
			routes.getChildFile(name + ".status").replaceWithText(juce::String(status));
			routes.getChildFile(name + ".body").replaceWithData(body.getData(), body.getSize());
			if (headers.isNotEmpty())
				routes.getChildFile(name + ".headers").replaceWithText(headers);
		}

		void route(const juce::String& name, int status, const juce::String& body, const juce::String& headers = {})
		{
			// The length is counted in UTF-8 bytes, not characters, and leaves out the terminating
			// zero.
			route(name, status, juce::MemoryBlock(body.toRawUTF8(), body.getNumBytesAsUTF8()), headers);
		}

		// The marker is an empty file; its presence beside the route's other files is the whole
		// signal.
		void trickle(const juce::String& name) { dir.getChildFile("routes").getChildFile(name + ".trickle").create(); }

		juce::String url(const juce::String& name, const char* scheme = "http") const
		{
			// The route name is a folder in the path, so "ok" becomes /ok/latest.json and its
			// requests can be counted by the prefix "request GET /ok/".
			return juce::String(scheme) + "://127.0.0.1:" + juce::String(port) + "/" + name + "/latest.json";
		}

		juce::StringArray log() const
		{
			// The file is read anew on each call, because another process writes it while the test
			// runs.
			juce::StringArray lines;
			lines.addLines(dir.getChildFile("log").loadFileAsString());
			lines.removeEmptyStrings();
			return lines;
		}

		int count(const juce::String& prefix) const
		{
			int n = 0;
			for (const auto& line : log())
				if (line.startsWith(prefix))
					++n;
			return n;
		}

		bool waitFor(const juce::String& prefix, double seconds) const
		{
			const auto start = Clock::now();
			while (count(prefix) == 0 && secondsSince(start) < seconds)
				std::this_thread::sleep_for(std::chrono::milliseconds(20));
			// Counting once more after the loop accepts a line that arrived just as the time ran
			// out.
			return count(prefix) > 0;
		}

		juce::File dir;
		int port = 0;

	private:
		pid_t pid = 0;
	};

	// The counter needs no lock: JUCE delivers change callbacks on the message thread, which is
	// the thread the tests pump and read from.
	struct CountingListener : juce::ChangeListener
	{
		void changeListenerCallback(juce::ChangeBroadcaster*) override { ++calls; }
		int calls = 0;
	};

	// Collects what JUCE logs while it is in scope. Messages can come from the checker's thread
	// while the test reads them, hence the mutex around both sides.
	struct LogCapture : juce::Logger
	{
		LogCapture() { juce::Logger::setCurrentLogger(this); }
		// JUCE holds a plain pointer to the current logger, so it has to be cleared before this
		// object goes.
		~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }

		void logMessage(const juce::String& message) override
		{
			const std::lock_guard<std::mutex> guard(mutex);
			lines.add(message);
		}

		juce::String all()
		{
			const std::lock_guard<std::mutex> guard(mutex);
			return lines.joinIntoString("\n");
		}

		std::mutex mutex;
		juce::StringArray lines;
	};

	void pump(int ms)
	{
		juce::MessageManager::getInstance()->runDispatchLoopUntil(ms);
	}

	juce::String setting(const char* key, const char* absent = "(absent)")
	{
		// The marker text tells a missing key apart from one stored with an empty value.
		return orvik::openSettings()->getValue(key, absent);
	}

	// The list holds ints so that values above 0x7F, such as 0xEF, can be written without a
	// narrowing error.
	juce::MemoryBlock bytes(std::initializer_list<int> values)
	{
		juce::MemoryBlock block;
		for (const int v : values)
		{
			const auto byte = static_cast<char>(v);
			block.append(&byte, 1);
		}
		return block;
	}

	// A JSON object of exactly `size` bytes of UTF-8.
	juce::String objectOfSize(int size)
	{
		// The frame takes 8 + 2 characters, so a size of 100 gives 90 times "x". All of it is
		// ASCII, which makes characters and UTF-8 bytes the same number.
		const juce::String head = "{\"pad\":\"", tail = "\"}";
		return head + juce::String::repeatedString("x", size - head.length() - tail.length()) + tail;
	}

	class UpdateCheck : public ::testing::Test
	{
	protected:
		UpdateCheck()
		{
			// Every request of these tests goes to the loopback server itself.
			for (const char* proxy : { "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
				::unsetenv(proxy);
			// Hooks set by an earlier test are dropped first. A host is then needed, because
			// without one the check does not connect at all.
			orvik::updates::testing::reset();
			orvik::updates::testing::setWebHost("x.test");
		}

		~UpdateCheck() override { orvik::updates::testing::reset(); }

		struct Outcome
		{
			int firstCalls = 0;
			int secondCalls = 0;
			double seconds = 0;
		};

		// One check of `url` with two listening Bars, run to its end.
		Outcome check(const juce::String& url, double longest = 20)
		{
			orvik::updates::testing::setCheckAddress(url);
			// The listeners are declared outside the checker's scope and so outlive it.
			CountingListener first, second;
			Outcome outcome;
			{
				orvik::updates::Checker checker;
				checker.addChangeListener(&first);
				checker.addChangeListener(&second);
				const auto start = Clock::now();
				checker.startThread();
				// Pumping instead of sleeping lets change messages through while the thread works.
				// A check that overruns the limit leaves the loop and fails below.
				while (checker.isThreadRunning() && secondsSince(start) < longest)
					pump(20);
				// Taken before the last pump, so the 200 ms of message delivery do not count as
				// running time.
				outcome.seconds = secondsSince(start);
				EXPECT_FALSE(checker.isThreadRunning()) << "the check still runs after " << longest << " s";
				pump(200);  // every change message is delivered by now
				checker.removeChangeListener(&first);
				checker.removeChangeListener(&second);
			}
			outcome.firstCalls = first.calls;
			outcome.secondCalls = second.calls;
			return outcome;
		}

		// Gives both outcomes something to show: a refused answer leaves these three values alone,
		// while a stored one replaces latestJson and removes the other two.
		void storeOldData()
		{
			orvik::changeSettings([](juce::PropertiesFile& s) {
				s.setValue("latestJson", "{\"old\":1}");
				s.setValue("latestVersion", "0.0.9");
				s.setValue("latestUrl", "https://x.test/old");
			});
		}

		// Declared before the JUCE runtime, so it is set up first and torn down last.
		orvik::test::FreshHome fresh;
		juce::ScopedJuceInitialiser_GUI runtime;
	};
}

TEST_F(UpdateCheck, StoresAnObjectAsReceivedAndTellsEachListenerOnce)
{
	UpdateServer server(fresh.scratch("server"), "http");
	// The odd spacing, the line break and 1.50 would not survive parsing and writing out again, so
	// an equal string proves the text was stored untouched.
	const juce::String body = "{ \"plugins\" : {\"pelago-vx\":{\"version\":\"0.2.0\",\n\"url\":\"https://x.test/r\"}},\"n\":1.50 }";
	server.route("ok", 200, body);
	storeOldData();

	const auto outcome = check(server.url("ok"));
	EXPECT_EQ(setting("latestJson"), body);
	EXPECT_EQ(setting("latestVersion"), "(absent)");
	EXPECT_EQ(setting("latestUrl"), "(absent)");
	EXPECT_EQ(outcome.firstCalls, 1);
	EXPECT_EQ(outcome.secondCalls, 1);
	EXPECT_EQ(server.count("request GET /ok/latest.json agent=Orvik"), 1) << server.log().joinIntoString("\n");
	EXPECT_EQ(orvik::updates::latestRelease().version, "0.2.0");
}

TEST_F(UpdateCheck, OnlyWholeObjectsOfAtMostTheLimitAreStored)
{
	// Three bytes of mark and then "{}"; the mark must be gone from the stored text.
	const auto bom8 = bytes({ 0xEF, 0xBB, 0xBF, '{', '}' });
	// {"a":"é"} in UTF-16 with its byte-order mark, both byte orders.
	const auto le16 = bytes({ 0xFF, 0xFE, '{', 0, '"', 0, 'a', 0, '"', 0, ':', 0, '"', 0, 0xE9, 0, '"', 0, '}', 0 });
	const auto be16 = bytes({ 0xFE, 0xFF, 0, '{', 0, '"', 0, 'a', 0, '"', 0, ':', 0, '"', 0, 0xE9, 0, '"', 0, '}' });
	const auto limit = static_cast<int>(orvik::updates::Request::mostBytes);
	const auto one = [](const juce::String& s) { return juce::MemoryBlock(s.toRawUTF8(), s.getNumBytesAsUTF8()); };

	struct Case
	{
		const char* name;
		int status;
		juce::MemoryBlock body;
		juce::String stored;  // empty: the previous data stays
	};
	// "exact" and "over" differ by one byte and pin the limit as inclusive. "string" holds text
	// that looks like an object but is a JSON string.
	const Case cases[] = {
		{ "notfound", 404, one("{\"version\":\"0.2\"}"), {} },
		{ "servererror", 500, one("{}"), {} },
		{ "exact", 200, one(objectOfSize(limit)), objectOfSize(limit) },
		{ "over", 200, one(objectOfSize(limit + 1)), {} },
		{ "bom", 200, bom8, "{}" },
		{ "utf16le", 200, le16, juce::String::fromUTF8("{\"a\":\"\xc3\xa9\"}") },
		{ "utf16be", 200, be16, juce::String::fromUTF8("{\"a\":\"\xc3\xa9\"}") },
		{ "empty", 200, {}, {} },
		{ "array", 200, one("[]"), {} },
		{ "arrayofobject", 200, one("[{}]"), {} },
		{ "number", 200, one("42"), {} },
		{ "string", 200, one("\"{}\""), {} },
		{ "broken", 200, one("{\"version\":\"0.2\""), {} },
		{ "nested", 200, one("{\"a\":" + juce::String::repeatedString("[", 60000) + "}"), {} },
	};

	UpdateServer server(fresh.scratch("server"), "http");
	for (const auto& c : cases)
		server.route(c.name, c.status, c.body);

	for (const auto& c : cases)
	{
		// Put back for each case, because a case that stores something removes the old version and
		// url.
		storeOldData();
		const auto outcome = check(server.url(c.name));
		if (c.stored.isEmpty())
		{
			EXPECT_EQ(setting("latestJson"), "{\"old\":1}") << c.name;
			EXPECT_EQ(setting("latestVersion"), "0.0.9") << c.name;
			EXPECT_EQ(outcome.firstCalls, 0) << c.name;
		}
		else
		{
			EXPECT_EQ(setting("latestJson"), c.stored) << c.name;
			EXPECT_EQ(setting("latestVersion"), "(absent)") << c.name;
			EXPECT_EQ(outcome.firstCalls, 1) << c.name;
		}
		// Refused answers are not retried. The closing slash keeps "array" from also counting the
		// requests of "arrayofobject".
		EXPECT_EQ(server.count("request GET /" + juce::String(c.name) + "/"), 1) << c.name;
	}
}

TEST_F(UpdateCheck, AnUntrustedCertificateStoresNothing)
{
	const auto dir = fresh.scratch("server");
	// openssl writes the key and certificate here before UpdateServer would create the folder.
	dir.createDirectory();
	const int made = runProgram({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
		"-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
		"-keyout", dir.getChildFile("key.pem").getFullPathName().toStdString(),
		"-out", dir.getChildFile("cert.pem").getFullPathName().toStdString() });
	ASSERT_EQ(made, 0) << "the openssl tool made no certificate";

	UpdateServer server(dir, "tls");
	server.route("ok", 200, "{\"version\":\"0.2\"}");
	storeOldData();

	const auto outcome = check(server.url("ok", "https"));
	EXPECT_EQ(setting("latestJson"), "{\"old\":1}");
	EXPECT_EQ(outcome.firstCalls, 0);
	// The server was reached; the client refused its certificate.
	EXPECT_EQ(server.count("connect"), 1);
	EXPECT_EQ(server.count("request"), 0);
	// The server may log the failed handshake after the client has already given up, so this line
	// is waited for.
	EXPECT_TRUE(server.waitFor("handshake-failed", 5)) << server.log().joinIntoString("\n");
}

TEST_F(UpdateCheck, RedirectsAreNotFollowed)
{
	UpdateServer server(fresh.scratch("server"), "http");
	// The target is a valid document, so following the redirect would show in the settings as well
	// as in the log.
	server.route("ok", 200, "{\"version\":\"0.2\"}");
	server.route("moved", 302, juce::String(), "Location: http://127.0.0.1:{port}/ok/latest.json");
	storeOldData();

	const auto outcome = check(server.url("moved"));
	EXPECT_EQ(setting("latestJson"), "{\"old\":1}");
	EXPECT_EQ(outcome.firstCalls, 0);
	EXPECT_EQ(server.count("request GET /moved/"), 1);
	EXPECT_EQ(server.count("request GET /ok/"), 0) << "the redirect was followed";
}

TEST_F(UpdateCheck, OnlyHttpsLeavesTheBuildWithoutATestAddress)
{
	UpdateServer server(fresh.scratch("server"), "http");
	server.route("ok", 200, "{}");

	// Request is used directly here; its second argument allows plain http, and even then another
	// scheme such as ftp is refused.
	EXPECT_FALSE(orvik::updates::Request(server.url("ok"), false).perform().has_value());
	EXPECT_FALSE(orvik::updates::Request(server.url("ok").replace("http:", "ftp:"), true).perform().has_value());
	EXPECT_EQ(server.count("connect"), 0) << "plain http must not even connect";

	// The same address with http allowed succeeds, so the refusals above were not caused by a dead
	// server.
	const auto body = orvik::updates::Request(server.url("ok"), true).perform();
	ASSERT_TRUE(body.has_value());
	EXPECT_EQ(body->toString(), "{}");
}

TEST_F(UpdateCheck, ATricklingServerIsCutOffAtTheDeadline)
{
	// The lifetime exceeds the 60 s the check may take, so the server cannot end the transfer by
	// stopping first.
	UpdateServer server(fresh.scratch("server"), "http", 90);
	server.route("slow", 200, objectOfSize(100));
	server.trickle("slow");
	storeOldData();

	const auto outcome = check(server.url("slow"), 60);
	const double deadline = orvik::updates::Request::deadlineMs / 1000.0;
	// The lower bound rules out an early failure passing as a cut-off; the upper one leaves 10 s
	// for slow machines.
	EXPECT_GE(outcome.seconds, deadline - 1) << "cut off before the deadline";
	EXPECT_LT(outcome.seconds, deadline + 10);
	EXPECT_EQ(setting("latestJson"), "{\"old\":1}");
	EXPECT_EQ(outcome.firstCalls, 0);
}

TEST_F(UpdateCheck, DestroyingTheCheckerEndsAStalledHandshakeAtOnce)
{
	UpdateServer server(fresh.scratch("server"), "stall");
	storeOldData();
	const auto settingsFile = orvik::openSettings()->getFile();
	const auto before = settingsFile.loadFileAsString();
	const auto modified = settingsFile.getLastModificationTime();

	// JUCE logs a message when it has to kill a thread that did not stop in time, and this catches
	// it.
	LogCapture log;
	CountingListener listener;
	orvik::updates::testing::setCheckAddress(server.url("x", "https"));
	double seconds = 0;
	{
		// Held by pointer so that the destruction alone can be timed.
		auto checker = std::make_unique<orvik::updates::Checker>();
		checker->addChangeListener(&listener);
		checker->startThread();
		ASSERT_TRUE(server.waitFor("connect", 5));
		std::this_thread::sleep_for(std::chrono::milliseconds(300));  // inside the handshake now
		ASSERT_TRUE(checker->isThreadRunning());

		const auto start = Clock::now();
		checker.reset();
		seconds = secondsSince(start);
	}
	// A change message still queued by the destroyed checker would reach the listener during this
	// pump.
	pump(300);
	EXPECT_LT(seconds, 3.0);
	EXPECT_EQ(listener.calls, 0);
	EXPECT_EQ(settingsFile.loadFileAsString(), before);
	EXPECT_EQ(settingsFile.getLastModificationTime(), modified);
	EXPECT_FALSE(log.all().contains("killing thread by force")) << log.all();
}

TEST_F(UpdateCheck, DestroyingAnIdleOrFinishedCheckerIsQuiet)
{
	UpdateServer server(fresh.scratch("server"), "http");
	server.route("ok", 200, "{}");
	orvik::updates::testing::setCheckAddress(server.url("ok"));
	LogCapture log;
	{
		// Its destructor runs with no thread ever started.
		orvik::updates::Checker neverStarted;
	}
	{
		orvik::updates::Checker checker;
		checker.startThread();
		// Started again while it runs: JUCE's startThread does nothing then.
		checker.startThread();
		const auto start = Clock::now();
		while (checker.isThreadRunning() && secondsSince(start) < 20)
			pump(20);
	}
	EXPECT_EQ(server.count("connect"), 1);
	EXPECT_EQ(setting("latestJson"), "{}");
	EXPECT_FALSE(log.all().contains("killing thread by force"));
}

TEST_F(UpdateCheck, ABuildWithoutAHostNeverConnects)
{
	UpdateServer server(fresh.scratch("server"), "http");
	server.route("ok", 200, "{\"version\":\"0.2\",\"url\":\"https://x.test/r\"}");
	storeOldData();
	// The stored version is newer than the running one, so the empty release below comes from the
	// missing host and not from the data.
	orvik::changeSettings([](juce::PropertiesFile& s) { s.setValue("latestJson", "{\"version\":\"0.2\"}"); });

	orvik::updates::testing::setWebHost("");
	const auto outcome = check(server.url("ok"));
	EXPECT_EQ(outcome.firstCalls, 0);
	EXPECT_EQ(server.count("connect"), 0);
	EXPECT_EQ(orvik::updates::latestRelease().version, "");

	// The same address with a host is reached: the test above could have seen a request.
	orvik::updates::testing::setWebHost("x.test");
	EXPECT_EQ(check(server.url("ok")).firstCalls, 1);
	// The total over both checks is one, so the check without a host added none.
	EXPECT_EQ(server.count("connect"), 1);
	EXPECT_EQ(orvik::updates::latestRelease().url, "https://x.test/r");
}
