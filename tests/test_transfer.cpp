// The HTTP control, list and file downloads, and list loading, against servers on 127.0.0.1.
#include "Fixture.h"
#include "TestServer.h"
#include "modules/modPublic.h"
#include "modules/modXml.h"
#include "platform/Inet.h"

#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QRegularExpression>
#include <QtTest>

Q_DECLARE_METATYPE(Reply)

namespace {
// An https server with the key and certificate from these files, answering every request
// with a redirect to location.
struct TlsRedirect : QTcpServer {
  QByteArray location;
  QString keyFile, certificateFile;
  int requests = 0;
  void incomingConnection(qintptr descriptor) override
  {
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setPrivateKey(keyFile, QSsl::Ec);
    socket->setLocalCertificate(certificateFile);
    connect(socket, &QSslSocket::readyRead, socket, [this, socket] {
      if (socket->readAll().contains("\r\n\r\n") && ++requests)
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    });
    socket->startServerEncryption();
  }
};

// The transfer and the routines speak UTF-8 std::string.
QString Text(const std::string& text)
{
  return QString::fromStdString(text);
}

std::string Std(const QString& text)
{
  return text.toStdString();
}

Reply With(Reply reply, const QByteArray& name, const QByteArray& value)
{
  reply.headers << qMakePair(name, value);
  return reply;
}

// Everything the transfer received, in pieces of at most 1024 bytes.
QByteArray Body(Inet& inet)
{
  QByteArray got;
  for (QByteArray piece; got.size() <= 10000 && !(piece = QByteArray::fromStdString(inet.GetChunk(1024))).isEmpty();
       got += piece)
    if (piece.size() > 1024)
      return "a piece too large";
  return got;
}

Reply CutShort()
{
  Reply cut = Reply::Ok("0123456789");
  cut.closeAfter = 4;
  return cut;
}

// Writes name in dir; its path, or "" when it could not be written.
QString Write(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
  return WriteFile(dir.filePath(name), data) ? dir.filePath(name) : QString();
}
}

class Transfer : public QObject {
  Q_OBJECT
private slots:
  void missingOnServer_data()
  {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("missing");
    QTest::newRow("404 Not Found") << Reply::Status(404, "Not Found") << true;
    QTest::newRow("404 File not found") << Reply::Status(404, "File not found") << true;
    QTest::newRow("410 Gone") << Reply::Status(410, "Gone") << true;
    QTest::newRow("200, 404 in headers") << With(Reply::Ok(QByteArray(404, 'x')), "X-Trace", "404") << false;
    QTest::newRow("500") << Reply::Status(500, "Internal Server Error") << false;
  }
  void missingOnServer()
  {
    QFETCH(Reply, reply);
    TestServer server;
    server.Route("/mrvo/f", reply);
    Inet inet;
    inet.Execute(Std(server.BaseUrl() + "f"), "HEAD");
    inet.Wait();
    QTEST(IsMissingOnServer(inet), "missing");
    QVERIFY2(Text(inet.GetHeader()).startsWith(QString("HTTP/1.1 %1 %2\r\n").arg(reply.status).arg(reply.reason)), inet.GetHeader().c_str());
    QCOMPARE(Text(inet.GetHeader("content-length")), QString::number(reply.body.size()));
    // Compressed answers would lose the Content-Length the size checks rely on.
    const QByteArray sent = "\r\n" + server.RequestHeads().value(0).toLower() + "\r\n";
    QVERIFY2(sent.contains("\r\naccept-encoding: identity\r\n"), sent.constData());
    QVERIFY2(sent.contains("\r\nhost: 127.0.0.1:" + QByteArray::number(server.Port()) + "\r\n"), sent.constData());
  }

  // Bodies framed each way a server may frame them, framings that lie, and servers that stall.
  void framing_data()
  {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");  // "" when the transfer must succeed
    QTest::addColumn<int>("state");
    auto chunked = [](const QByteArray& body) {
      Reply reply = With(Reply::Ok(body), "Transfer-Encoding", "chunked");
      reply.sendContentLength = false;
      return reply;
    };
    Reply untilClose = Reply::Ok("until the connection closes");
    untilClose.sendContentLength = false;
    Reply stallInSizeLine = chunked("4\r\nabcd\r\n1");
    stallInSizeLine.keepAlive = true;   // and never another byte
    Reply stall;
    stall.stall = true;
    Reply twoLengths = With(Reply::Ok("0123456789"), "Content-Length", "12");
    Reply gzip = With(Reply::Ok("\x1f\x8b compressed"), "Content-Encoding", "gzip");
    // Six pieces 100 ms apart: longer in all than the 300 ms limit, never silent that long.
    Reply drip = Reply::Ok(QByteArray(6000, 'd'));
    drip.dripMs = 100;
    drip.dripPieces = 6;
    const int ok = Inet::icResponseCompleted;
    const int error = Inet::icError;
    QTest::newRow("chunked") << chunked("4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\nX-Sum: 1\r\n\r\n") << QByteArray("abcdefg") << "" << ok;
    QTest::newRow("until close") << untilClose << QByteArray("until the connection closes") << "" << ok;
    QTest::newRow("dripping slower than the limit") << drip << QByteArray(6000, 'd') << "" << ok;
    QTest::newRow("chunked, cut short") << chunked("a\r\n01234") << QByteArray("01234") << "连接中断（已收到 5 字节）" << error;
    QTest::newRow("chunked, stalls in a size line") << stallInSizeLine << QByteArray("abcd") << "秒内未收到数据" << error;
    QTest::newRow("cut short") << CutShort() << QByteArray("0123") << "连接中断（已收到 4 / 10 字节）" << error;
    QTest::newRow("stall") << stall << QByteArray() << "0.3 秒内未收到数据" << error;
    QTest::newRow("conflicting lengths") << twoLengths << QByteArray() << "相互矛盾的长度（Content-Length: 10, 12）" << error;
    QTest::newRow("gzip") << gzip << QByteArray() << "Content-Encoding: gzip" << error;
    // An error status is the server's answer, not a broken network.
    QTest::newRow("500") << Reply::Status(500, "Internal Server Error") << QByteArray("<html>Internal Server Error</html>")
                         << "服务器返回 HTTP 500 Internal Server Error" << ok;
  }
  void framing()
  {
    QFETCH(Reply, reply);
    QFETCH(QByteArray, body);
    QFETCH(QString, failure);
    TestServer server;
    server.Route("/mrvo/f", reply);
    Inet inet;
    inet.SetTimeoutMs(300);
    QList<int> states;
    inet.OnStateChanged = [&](int state) { states << state; };
    inet.Execute(Std(server.BaseUrl() + "f"), "GET");
    inet.Wait();
    QCOMPARE(Body(inet), body);
    if (failure.isEmpty())
      QCOMPARE(Text(inet.FailureReason()), QString());
    else
      QVERIFY2(Text(inet.FailureReason()).contains(failure), inet.FailureReason().c_str());
    QCOMPARE(states.size(), 1);
    QTEST(states[0], "state");
  }

  // One connection carries request after request while the server keeps it open.
  void keepsConnectionAlive()
  {
    TestServer server;
    Inet inet;
    for (const QByteArray name : {"a", "b", "c"}) {
      Reply reply = Reply::Ok("file " + name);
      reply.keepAlive = true;
      server.Route("/mrvo/" + name, reply);
      inet.Execute(Std(server.BaseUrl() + name), "HEAD");
      inet.Wait();
      QCOMPARE(inet.StatusCode(), 200);
      QCOMPARE(QByteArray::fromStdString(inet.OpenURL(Std(server.BaseUrl() + name), 100)), "file " + name);
    }
    QCOMPARE(server.Connections(), 1);

    // The server drops the idle connection just before the next request goes out on it.
    server.CloseConnections();
    inet.Execute(Std(server.BaseUrl() + "b"), "HEAD");
    inet.Wait();
    QCOMPARE(inet.StatusCode(), 200);
    QCOMPARE(server.Connections(), 2);
  }

  // Certificates are checked: a server that cannot prove itself gets no request.
  void httpsRefusesAnUnprovenServer()
  {
    // A server that answers in plain text, as a misconfigured https port would.
    QTcpServer plain;
    QVERIFY(plain.listen(QHostAddress::LocalHost, 0));
    connect(&plain, &QTcpServer::newConnection, this, [&] {
      plain.nextPendingConnection()->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    Inet inet;
    QList<int> states;
    inet.OnStateChanged = [&](int state) { states << state; };
    inet.Execute(Std(QString("https://127.0.0.1:%1/mrvo/f").arg(plain.serverPort())), "HEAD");
    inet.Wait();
    QCOMPARE(inet.StatusCode(), 0);
    const QString reason = Text(inet.FailureReason());
    QVERIFY2(!reason.isEmpty() && !reason.contains("no data"), qPrintable(reason));
    QCOMPARE(states.size(), 1);
  }

  void shutdownEndsWait()
  {
    TestServer server;
    Reply stall;
    stall.stall = true;
    server.Route("/mrvo/f", stall);
    Inet inet;
    QList<int> states;
    inet.OnStateChanged = [&](int state) { states << state; };
    connect(&server, &TestServer::RequestReceived, this, [&] { inet.Shutdown(); });
    inet.Execute(Std(server.BaseUrl() + "f"), "GET");
    QVERIFY_THROWS_EXCEPTION(RunEnded, inet.Wait());
    QVERIFY_THROWS_EXCEPTION(RunEnded, inet.GetChunk(1024));
    QCOMPARE(states.size(), 0);
  }

  void redirects_data()
  {
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<int>("requests");
    QTest::newRow("one hop") << QByteArray("old") << QByteArray("moved here") << "" << 2;
    QTest::newRow("to itself") << QByteArray("loop") << QByteArray() << "重定向超过 50 次" << 51;
  }
  void redirects()
  {
    QFETCH(QByteArray, from);
    TestServer server;
    server.Route("/mrvo/old", With(Reply::Status(302, "Found"), "Location", (server.BaseUrl() + "new").toLatin1()));
    server.Route("/mrvo/loop", With(Reply::Status(301, "Moved"), "Location", "/mrvo/loop"));
    server.File("new", "moved here");
    // Without a limit the loop would never end: past 60 hops it ends in a file.
    connect(&server, &TestServer::RequestReceived, this, [&] {
      if (server.Requests().size() == 60)
        server.File("loop", "no limit");
    });
    Inet inet;
    inet.Execute(Std(server.BaseUrl() + from), "GET");
    inet.Wait();
    QTEST(Body(inet), "body");
    QTEST(Text(inet.FailureReason()), "failure");
    QTEST(int(server.Requests().size()), "requests");
  }

  // Only a certificate the client trusts, for the host it asked for, lets a request through;
  // once on https, a redirect never leads back to plain text.
  void httpsChecksCertificates_data()
  {
    QTest::addColumn<QString>("certifiedName");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("failure");
    QTest::newRow("trusted: no redirect to http") << "IP:127.0.0.1" << true << "拒绝重定向到不安全的地址";
    QTest::newRow("not trusted") << "IP:127.0.0.1" << false << "服务器的证书未通过验证";
    QTest::newRow("trusted, for another host") << "DNS:updates.mervo.invalid" << true << "服务器的证书未通过验证";
  }
  void httpsChecksCertificates()
  {
    QFETCH(QString, certifiedName);
    QFETCH(bool, trusted);
    QFETCH(QString, failure);
    QTemporaryDir dir;
    TestServer plain;
    plain.File("f", "plain text");
    TlsRedirect tls;
    tls.location = (plain.BaseUrl() + "f").toLatin1();
    tls.keyFile = dir.filePath("key.pem");
    tls.certificateFile = dir.filePath("cert.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", tls.keyFile, "-out", tls.certificateFile, "-days", "2", "-subj", "/CN=Mervo test",
                              "-addext", "subjectAltName=" + certifiedName});
    QVERIFY2(openssl.waitForFinished(20000) && openssl.exitCode() == 0, openssl.readAllStandardError().constData());
    QVERIFY(tls.listen(QHostAddress::LocalHost, 0));
    Inet inet;
    if (trusted)
      inet.SetCaFile(Std(tls.certificateFile));
    inet.Execute(Std(QString("https://127.0.0.1:%1/mrvo/f").arg(tls.serverPort())), "GET");
    inet.Wait();
    QVERIFY(inet.GetChunk(1024).empty());
    QVERIFY2(Text(inet.FailureReason()).startsWith(failure), inet.FailureReason().c_str());
    QCOMPARE(tls.requests, failure.startsWith("拒绝") ? 1 : 0);
    QVERIFY(plain.Requests().isEmpty());
  }

  // A proxy from the environment, with the credentials in its address; never for this machine.
  void proxyWithCredentials()
  {
    TestServer proxy;
    proxy.ActAsProxy("user:pa ss");
    proxy.File("f", "through the proxy");
    TestServer local;
    local.File("f", "direct");
    qputenv("http_proxy", QString("http://user:pa%20ss@127.0.0.1:%1").arg(proxy.Port()).toLatin1());
    Inet inet;
    // Only the proxy knows this host.
    const QByteArray remote = QByteArray::fromStdString(inet.OpenURL("http://updates.mervo.invalid/mrvo/f", 100));
    const QByteArray direct = QByteArray::fromStdString(inet.OpenURL(Std(local.BaseUrl() + "f"), 100));
    qunsetenv("http_proxy");
    QCOMPARE(remote, QByteArray("through the proxy"));
    QCOMPARE(direct, QByteArray("direct"));
    QCOMPARE(proxy.Count("GET", "/mrvo/f"), 1);
    QCOMPARE(local.Count("GET", "/mrvo/f"), 1);
  }

  void download_data()
  {
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("message");  // part of the reason a failure gives
    QTest::newRow("overwrites") << Reply::Ok("0123456789") << true << "";
    QTest::newRow("missing") << Reply::Status(404, "Not Found") << false << "";
    QTest::newRow("server error") << Reply::Status(500, "Internal Server Error") << false << "服务器返回 HTTP 500";
    QTest::newRow("cut short") << CutShort() << false << "";
    Reply tooLarge = Reply::Ok("0123456789");
    tooLarge.declaredLength = MaxListBytes + 1;
    tooLarge.keepAlive = true;   // the length alone must be enough to refuse it
    QTest::newRow("too large") << tooLarge << false << "大于 16777216 字节";
  }
  void download()
  {
    QFETCH(Reply, reply);
    QFETCH(bool, result);
    QFETCH(QString, message);
    ProgramFolder folder;
    const QByteArray older = "an older and longer local file";
    folder.Write("a.txt", older);
    TestServer server;
    server.Route("/mrvo/a.txt", reply);
    Inet inet;
    inet.SetTimeoutMs(2000);
    std::string reason = "stale";
    QCOMPARE(DownloadFile(inet, Std(server.BaseUrl()), "a.txt", "a.txt", &reason), result);
    const QString failure = Text(reason);
    QCOMPARE(folder.Read("a.txt"), result ? reply.body : older);
    QCOMPARE(folder.Files(), QStringList{"a.txt"});
    // Success and a missing list say nothing; any other failure says why.
    const bool quiet = result || reply.status == 404;
    QVERIFY2(quiet ? failure.isEmpty() : failure.contains(message) && !failure.isEmpty(), qPrintable(failure));
    if (reply.status == 404)
      QCOMPARE(server.Count("GET", "/mrvo/a.txt"), 0);
  }

  // A body without a length is counted as it arrives, and dropped as soon as it is too long.
  void openUrlStopsPastItsLimit()
  {
    TestServer server;
    Reply endless;
    endless.streamBytes = 64 << 20;
    server.Route("/mrvo/f", endless);
    Inet inet;
    QString failure;
    try {
      inet.OpenURL(Std(server.BaseUrl() + "f"), 4096);
    } catch (const InetError& error) {
      failure = Text(error.Reason());
    }
    QCOMPARE(failure, QString("大于 4096 字节"));
    QTRY_VERIFY_WITH_TIMEOUT(!server.Streaming(), 5000);
    QVERIFY2(server.Streamed() < 16 << 20, qPrintable(QString::number(server.Streamed())));
  }

  void loadXml()
  {
    QTemporaryDir dir;
    XmlDocumentPtr document;
    std::string reason = "stale";
    // A folder is no list file: quietly not there.
    QVERIFY(!LoadXml(Std(dir.path()), document, &reason));
    QCOMPARE(Text(reason), QString());
    QVERIFY(LoadXml(Std(Write(dir, "1.xml", "<L><Version>1</Version></L>")), document, &reason));
    QVERIFY(LoadXml(Std(Write(dir, "2.xml", "<L><Version>\n  2.0.1 \t\n</Version>\n<Files>\n  <A n=\"1\"/>\n"
                                            "  <B n=\"2\"/>\n  <C n=\"3\"/>\n</Files></L>")), document, &reason));
    QCOMPARE(Text(document->SelectSingleNode("Version").Text()), QString("2.0.1"));
    const XmlNode files = document->SelectSingleNode("Files");
    QCOMPARE(files.ChildCount(), 3);
    for (int i = 0; i < 3; ++i)
      QCOMPARE(files.Child(i).Attribute("n"), std::optional<std::string>(std::to_string(i + 1)));

    QByteArray bomb = "<!DOCTYPE L [\n<!ENTITY e0 \"lollollollollollollollollollol\">\n";
    for (int i = 1; i < 10; ++i)
      bomb += QString("<!ENTITY e%1 \"%2\">\n").arg(i).arg(QString("&e%1;").arg(i - 1).repeated(10)).toLatin1();
    QElapsedTimer clock;
    clock.start();
    for (const QByteArray& bad : {QByteArray("this is not <xml"), bomb + "]>\n<L><Version>&e9;</Version></L>\n"})
    {
      reason.clear();
      QVERIFY(!LoadXml(Std(Write(dir, "bad.xml", bad)), document, &reason));
      QVERIFY(!reason.empty());
    }
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(Text(document->SelectSingleNode("Version").Text()), QString("2.0.1"));
  }

  void pythonServer()
  {
    const QString python = QStandardPaths::findExecutable("python3");
    QVERIFY2(!python.isEmpty(), "python3 is not installed");
    QTemporaryDir root;
    const QList<QPair<QString, QByteArray>> files{
        {"with space.txt", "spaced"}, {"中文.txt", QString("中文内容").toUtf8()}, {"sub\\a.txt", "in a folder"}};
    for (const auto& [name, data] : files)
      QVERIFY(!Write(root, "mrvo/" + QString(name).replace(u'\\', u'/'), data).isEmpty());
    QProcess process;
    process.start(python, {"-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.path()});
    QByteArray banner;
    const QRegularExpression port("port (\\d+)");
    QTRY_VERIFY_WITH_TIMEOUT((banner += process.readAllStandardOutput(), port.match(banner).hasMatch()), 10000);
    const QString base = QString("http://127.0.0.1:%1/mrvo/").arg(port.match(banner).captured(1));

    Inet inet;
    for (const auto& [name, data] : files) {
      inet.Execute(FileUrl(Std(base), Std(name)), "HEAD");
      inet.Wait();
      QCOMPARE(inet.StatusCode(), 200);
      QVERIFY(!IsMissingOnServer(inet));
      QCOMPARE(QByteArray::fromStdString(inet.OpenURL(FileUrl(Std(base), Std(name)), 1000)), data);
    }
    inet.Execute(FileUrl(Std(base), "no such.txt"), "HEAD");
    inet.Wait();
    QVERIFY2(IsMissingOnServer(inet), inet.GetHeader().c_str());
    process.kill();
    QVERIFY(process.waitForFinished(5000));
  }
};

QTEST_GUILESS_MAIN(Transfer)
#include "test_transfer.moc"
