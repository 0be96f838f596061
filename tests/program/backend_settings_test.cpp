#include "program/backend_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/vb_error.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class BackendSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("orvanta_backend_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Program" / "Orvanta");
        file_ = (dir_ / "Program" / "Orvanta" / "Orvanta.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }

    // The description of the error that loading with `content` in the file throws; empty when none.
    std::string errorFor(const std::string& content) {
        write(content);
        try {
            loadBackendSettings(file_, std::nullopt);
        } catch (const VbError& error) {
            EXPECT_EQ(error.number(), kInvalidCall);
            return error.description();
        }
        return "";
    }

    fs::path dir_;
    std::string file_;
};

void expectDefaults(const BackendSettings& settings) {
    EXPECT_EQ(settings.kind, BackendKind::Embedded);
    const MqttSettings& mqtt = settings.mqtt;
    EXPECT_EQ(mqtt.host, "localhost");
    EXPECT_EQ(mqtt.port, 1883);
    EXPECT_EQ(mqtt.clientId, "");
    EXPECT_EQ(mqtt.username, "");
    EXPECT_EQ(mqtt.password, "");
    EXPECT_EQ(mqtt.topicPrefix, "orvanta");
    EXPECT_EQ(mqtt.caFile, "");
    EXPECT_EQ(mqtt.keepAlive, std::chrono::seconds(10));
    EXPECT_EQ(mqtt.startTimeout, std::chrono::milliseconds(10000));
    EXPECT_TRUE(settings.history.enabled);
    EXPECT_EQ(settings.history.file, "History.db");
    EXPECT_EQ(settings.history.retentionDays, 400);
}

TEST_F(BackendSettingsTest, NoFileNoSectionsAndEmptyValuesGiveTheDefaults) {
    SCOPED_TRACE("no file");
    expectDefaults(loadBackendSettings(file_, std::nullopt));

    write("[Project]\r\nLogFileSize=100\r\n");
    expectDefaults(loadBackendSettings(file_, std::nullopt));

    write(
        "[Runtime]\nBackend=\n[Mqtt]\nHost=\nPort=\nClientId=\nUsername=\nPassword=\nTopicPrefix=\n"
        "CaFile=\nKeepAlive=\nStartTimeout=\n[History]\nEnabled=\nFile=\nRetentionDays=\n");
    expectDefaults(loadBackendSettings(file_, std::nullopt));
}

TEST(DemoPlantBackendSettings, ShowsTheDefaults) {
    expectDefaults(
        loadBackendSettings(ORVANTA_SOURCE_DIR "/demo/plant/Program/Orvanta/Orvanta.ini", std::nullopt));
}

constexpr const char* kCertificate = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

TEST_F(BackendSettingsTest, ReadsEveryEntry) {
    const std::string ca = (dir_ / "plant-ca.pem").string();
    std::ofstream(ca) << kCertificate;
    write(
        "[Project]\r\nLogFileSize=100\r\n"
        "[runtime]\r\nbackend = MQTT\r\n"
        "[Mqtt]\r\nHost=broker.plant\r\nPort=8883\r\nClientId=panel-3\r\nUsername=line\r\n"
        "Password=\"se cret\"\r\nTopicPrefix=plant/line1\r\nCaFile=" +
        ca +
        "\r\n"
        "KeepAlive=30\r\nStartTimeout=3600\r\n");
    const BackendSettings settings = loadBackendSettings(file_, std::nullopt);
    EXPECT_EQ(settings.kind, BackendKind::Mqtt);
    const MqttSettings& mqtt = settings.mqtt;
    EXPECT_EQ(mqtt.host, "broker.plant");
    EXPECT_EQ(mqtt.port, 8883);
    EXPECT_EQ(mqtt.clientId, "panel-3");
    EXPECT_EQ(mqtt.username, "line");
    EXPECT_EQ(mqtt.password, "se cret");
    EXPECT_EQ(mqtt.topicPrefix, "plant/line1");
    EXPECT_EQ(mqtt.caFile, ca);
    EXPECT_EQ(mqtt.keepAlive, std::chrono::seconds(30));
    EXPECT_EQ(mqtt.startTimeout, std::chrono::seconds(3600));

    for (const auto& [text, on] : {std::pair{"No", false},
                                   {"OFF", false},
                                   {"false", false},
                                   {"0", false},
                                   {"yes", true},
                                   {"On", true},
                                   {"TRUE", true},
                                   {"1", true}}) {
        write(std::string("[History]\nEnabled=") + text + "\nFile=/var/lib/line1.db\nRetentionDays=36500\n");
        const HistorySettings history = loadBackendSettings(file_, std::nullopt).history;
        EXPECT_EQ(history.enabled, on) << text;
        EXPECT_EQ(history.file, "/var/lib/line1.db");
        EXPECT_EQ(history.retentionDays, 36500);
    }

    write(
        "[Runtime]\nBackend=Embedded\n[Mqtt]\nPort=1\nKeepAlive=5\nStartTimeout=1\n[History]\nRetentionDays="
        "0\n");
    const BackendSettings low = loadBackendSettings(file_, std::nullopt);
    EXPECT_EQ(low.kind, BackendKind::Embedded);
    EXPECT_EQ(low.mqtt.port, 1);
    EXPECT_EQ(low.mqtt.keepAlive, std::chrono::seconds(5));
    EXPECT_EQ(low.mqtt.startTimeout, std::chrono::seconds(1));
    EXPECT_EQ(low.history.retentionDays, 0);
}

TEST_F(BackendSettingsTest, FileIsFoundWhateverTheCaseOfItsName) {
    std::ofstream(dir_ / "Program" / "Orvanta" / "ORVANTA.INI") << "[Runtime]\nBackend=mqtt\n";
    EXPECT_EQ(loadBackendSettings(file_, std::nullopt).kind, BackendKind::Mqtt);
}

TEST_F(BackendSettingsTest, CommandLineOverridesTheBackend) {
    EXPECT_EQ(loadBackendSettings(file_, BackendKind::Mqtt).kind, BackendKind::Mqtt);
    write("[Runtime]\nBackend=mqtt\n[Mqtt]\nPort=1884\n");
    const BackendSettings settings = loadBackendSettings(file_, BackendKind::Embedded);
    EXPECT_EQ(settings.kind, BackendKind::Embedded);
    EXPECT_EQ(settings.mqtt.port, 1884);
}

TEST_F(BackendSettingsTest, WrongValuesAreErrorsNamingFileSectionEntryAndValue) {
    EXPECT_EQ(errorFor("[Runtime]\nBackend=mqtt5\n"),
              file_ + " [Runtime] Backend: \"mqtt5\" is not a backend (embedded or mqtt)");
    EXPECT_EQ(errorFor("[Mqtt]\nPort=70000\n"),
              file_ + " [Mqtt] Port: \"70000\" is not a port number (1..65535)");
    for (const std::string port : {"0", "-1", "1883x", "18 83", "1883.0", "+1883", "99999999999999999999"})
        EXPECT_EQ(errorFor("[Mqtt]\nPort=" + port + "\n"),
                  file_ + " [Mqtt] Port: \"" + port + "\" is not a port number (1..65535)");
    EXPECT_EQ(errorFor("[Mqtt]\nKeepAlive=4\n"),
              file_ + " [Mqtt] KeepAlive: \"4\" is not a whole number of seconds (5..65535)");
    EXPECT_EQ(errorFor("[Mqtt]\nKeepAlive=65536\n"),
              file_ + " [Mqtt] KeepAlive: \"65536\" is not a whole number of seconds (5..65535)");
    EXPECT_EQ(errorFor("[Mqtt]\nStartTimeout=0\n"),
              file_ + " [Mqtt] StartTimeout: \"0\" is not a whole number of seconds (1..3600)");
    EXPECT_EQ(errorFor("[Mqtt]\nStartTimeout=3601\n"),
              file_ + " [Mqtt] StartTimeout: \"3601\" is not a whole number of seconds (1..3600)");
    EXPECT_EQ(errorFor("[Mqtt]\nStartTimeout=ten\n"),
              file_ + " [Mqtt] StartTimeout: \"ten\" is not a whole number of seconds (1..3600)");

    EXPECT_EQ(
        errorFor("[History]\nEnabled=maybe\n"),
        file_ +
            " [History] Enabled: \"maybe\" is not a switch (1 or 0, yes or no, on or off, true or false)");
    for (const std::string days : {"-1", "36501", "7d"})
        EXPECT_EQ(errorFor("[History]\nRetentionDays=" + days + "\n"),
                  file_ + " [History] RetentionDays: \"" + days +
                      "\" is not a whole number of days, 0 for ever (0..36500)");

    const std::string notAPrefix =
        "\" is not a topic prefix (no '+', '#' or NUL, no '/' at the start or the end)";
    for (const std::string prefix : {"plant/+", "plant/#", "/plant", "plant/", "/"})
        EXPECT_EQ(errorFor("[Mqtt]\nTopicPrefix=" + prefix + "\n"),
                  file_ + " [Mqtt] TopicPrefix: \"" + prefix + notAPrefix);
    EXPECT_EQ(errorFor("[Mqtt]\nTopicPrefix=pla\0nt\n"s),
              file_ + " [Mqtt] TopicPrefix: \"pla\\0nt" + notAPrefix);
}

TEST_F(BackendSettingsTest, ATypingMistakeIsFoundWhicheverBackendIsChosen) {
    write("[Runtime]\nBackend=embeded\n");
    EXPECT_THROW(loadBackendSettings(file_, BackendKind::Embedded), VbError);
    write("[Runtime]\nBackend=embedded\n[Mqtt]\nPort=188e\n");
    EXPECT_THROW(loadBackendSettings(file_, std::nullopt), VbError);
}

TEST_F(BackendSettingsTest, RelativeCaFileLiesBesideTheIniFile) {
    const fs::path folder = dir_ / "Program" / "Orvanta";
    fs::create_directories(folder / "certs");
    std::ofstream(folder / "certs" / "Plant-CA.pem") << kCertificate;
    write("[Mqtt]\nCaFile=certs/Plant-CA.pem\n");
    EXPECT_EQ(loadBackendSettings(file_, std::nullopt).mqtt.caFile,
              (folder / "certs" / "Plant-CA.pem").string());

    SCOPED_TRACE("spelt in another case, as on the Windows panel it came from");
    write("[Mqtt]\nCaFile=CERTS/plant-ca.PEM\n");
    EXPECT_EQ(loadBackendSettings(file_, std::nullopt).mqtt.caFile,
              (folder / "certs" / "Plant-CA.pem").string());
}

// The client library would say only "Invalid function arguments provided" or "A TLS error occurred".
TEST_F(BackendSettingsTest, ACaFileThatCannotServeTlsIsAnErrorNamingEntryAndFile) {
    const fs::path folder = dir_ / "Program" / "Orvanta";
    const std::string entry = file_ + " [Mqtt] CaFile: ";
    EXPECT_EQ(errorFor("[Mqtt]\nCaFile=../ca.pem\n"), entry +
                                                          "\"../ca.pem\" names a file that does not exist (" +
                                                          (folder / ".." / "ca.pem").string() + ")");
    fs::create_directories(folder / "certs");
    EXPECT_EQ(errorFor("[Mqtt]\nCaFile=certs\n"),
              entry + "\"certs\" is not a file (" + (folder / "certs").string() + ")");
    std::ofstream(folder / "key.pem") << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(
        errorFor("[Mqtt]\nCaFile=key.pem\n"),
        entry + "\"key.pem\" names a file without a PEM certificate (" + (folder / "key.pem").string() + ")");
    std::ofstream(folder / "cut.pem") << "-----BEGIN CERTIFICATE-----\nMIIB";
    EXPECT_NE(errorFor("[Mqtt]\nCaFile=cut.pem\n").find("without a PEM certificate"), std::string::npos);
    if (geteuid() != 0) {  // root reads any file
        std::ofstream(folder / "locked.pem") << kCertificate;
        fs::permissions(folder / "locked.pem", fs::perms::none);
        EXPECT_EQ(errorFor("[Mqtt]\nCaFile=locked.pem\n"),
                  entry + "\"locked.pem\" names a file that cannot be read (" +
                      (folder / "locked.pem").string() + ")");
    }
    SCOPED_TRACE("checked whichever backend is chosen, like every entry");
    write("[Runtime]\nBackend=embedded\n[Mqtt]\nCaFile=../ca.pem\n");
    EXPECT_THROW(loadBackendSettings(file_, BackendKind::Embedded), VbError);
}

TEST(BackendKindNamed, KnowsTheTwoBackendsInAnyCase) {
    EXPECT_EQ(backendKindNamed("embedded"), BackendKind::Embedded);
    EXPECT_EQ(backendKindNamed("MQTT"), BackendKind::Mqtt);
    EXPECT_EQ(backendKindNamed("Mqtt"), BackendKind::Mqtt);
    EXPECT_EQ(backendKindNamed(""), std::nullopt);
    EXPECT_EQ(backendKindNamed(" mqtt"), std::nullopt);
    EXPECT_EQ(backendKindNamed("mqtts"), std::nullopt);
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

class WebSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / "orvanta_web_settings";
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "Orvanta.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    WebSettings load(const std::string& web) {
        std::ofstream(file_, std::ios::binary) << "[Web]\n" << web;
        return loadBackendSettings(file_, std::nullopt).web;
    }
    std::string errorFor(const std::string& web) {
        try {
            load(web);
        } catch (const VbError& error) {
            return error.description();
        }
        return "";
    }

    fs::path dir_;
    std::string file_;
};

TEST_F(WebSettingsTest, ListenNamesAnAddressOfThisComputerAndAPort) {
    EXPECT_FALSE(load("").enabled) << "no Listen: no page";
    EXPECT_FALSE(load("Listen=\n").enabled);
    const WebSettings loopback = load("Listen=127.0.0.1:8080\n");
    EXPECT_TRUE(loopback.enabled);
    EXPECT_EQ(loopback.address, "127.0.0.1");
    EXPECT_EQ(loopback.port, 8080);
    EXPECT_EQ(loopback.token, "");
    EXPECT_EQ(load("Listen=[::1]:0\n").address, "::1");
    EXPECT_EQ(load("Listen=localhost:80\n").address, "localhost");
    const WebSettings open = load("Listen=0.0.0.0:8443\nToken=Abcdefghij-0123456789\n");
    EXPECT_EQ(open.address, "0.0.0.0");
    EXPECT_EQ(open.token, "Abcdefghij-0123456789");

    const std::string notListen =
        "\" is not ADDRESS:PORT (an IP address of this computer, [::1] for IPv6, and a port 0..65535; for "
        "example 127.0.0.1:8080)";
    for (const std::string listen : {"8080", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1",
                                     "127.0.0.1:80x", "plant-pc:8080", "[::1:8080", "::1:8080"})
        EXPECT_EQ(errorFor("Listen=" + listen + "\n"), file_ + " [Web] Listen: \"" + listen + notListen)
            << listen;
}

TEST_F(WebSettingsTest, BeyondTheLoopbackTheStartIsRefusedWithoutAToken) {
    for (const std::string address : {"0.0.0.0", "192.168.10.4", "[::]", "[fe80::1]"})
        EXPECT_EQ(errorFor("Listen=" + address + ":8080\n"),
                  file_ + " [Web] Listen: \"" + address +
                      ":8080\" is not on the loopback: anyone on the network could open the page; set [Web] "
                      "Token (and Certificate and Key for HTTPS), or listen on 127.0.0.1")
            << address;

    const std::string notAToken =
        " [Web] Token: \"(not shown)\" is not a token: at least 16 characters, only letters, digits and - . "
        "_ ~";
    EXPECT_EQ(errorFor("Listen=0.0.0.0:1\nToken=short\n"), file_ + notAToken);
    EXPECT_EQ(errorFor("Listen=0.0.0.0:1\nToken=0123456789abcdef;x\n"), file_ + notAToken)
        << "it would break the cookie";
}

TEST_F(WebSettingsTest, HttpsNeedsACertificateAndAKeyBesideTheIniFile) {
    std::ofstream(dir_ / "Panel.CRT") << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    std::ofstream(dir_ / "panel.key") << "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";
    const WebSettings tls = load("Listen=127.0.0.1:8443\nCertificate=panel.crt\nKey=panel.key\n");
    EXPECT_EQ(tls.certificateFile, (dir_ / "Panel.CRT").string()) << "found whatever the case";
    EXPECT_EQ(tls.keyFile, (dir_ / "panel.key").string());

    EXPECT_EQ(errorFor("Listen=127.0.0.1:1\nCertificate=panel.crt\n"),
              file_ + " [Web] Key: \"\" is missing: HTTPS needs both Certificate and Key");
    EXPECT_EQ(
        errorFor("Listen=127.0.0.1:1\nCertificate=none.crt\nKey=panel.key\n"),
        file_ + " [Web] Certificate: \"none.crt\" names no file (" + (dir_ / "none.crt").string() + ")");
    EXPECT_EQ(errorFor("Listen=127.0.0.1:1\nCertificate=panel.key\nKey=panel.crt\n"),
              file_ + " [Web] Certificate: \"panel.key\" names a file without a PEM CERTIFICATE (" +
                  (dir_ / "panel.key").string() + ")");
}

}  // namespace
}  // namespace orvanta
