// Tells the test program every QUnit test and failed assertion through the container's log,
// one line each with tab-separated fields, and ends the run when QUnit is done.
(function () {
  QUnit.config.testTimeout = 30000;
  QUnit.config.reorder = false;
  function field(value) {
    var text;
    try {
      text = typeof value == 'string' ? value : QUnit.dump.parse(value);
    } catch (e) {
      text = String(value);
    }
    text = String(text).replace(/[\t\r\n]+/g, ' ');
    return text.length > 400 ? text.slice(0, 400) + '...' : text;
  }
  var failures = [];
  QUnit.log(function (details) {
    if (details.result) return;
    failures.push(['QUNIT-FAIL', field(details.module), field(details.name), field(details.message || ''),
                   field(details.expected), field(details.actual)].join('\t'));
  });
  QUnit.testDone(function (details) {
    VYRCC.VYRLog(['QUNIT-TEST', field(details.module), field(details.name), details.passed, details.failed].join('\t'));
    for (var i = 0; i < failures.length; i++) VYRCC.VYRLog(failures[i]);
    failures = [];
  });
  QUnit.done(function (details) {
    VYRCC.VYRLog(['QUNIT-DONE', details.passed, details.failed, details.total].join('\t'));
    VYRCC.VYRCCExit(details.failed ? 1 : 0);
  });
})();
