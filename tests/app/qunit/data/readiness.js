// What the page saw of its own loading, recorded before any library runs: the state while
// its scripts run, each readystatechange with the state it brought, and the order of
// DOMContentLoaded and load.
var readiness = { whileParsing: document.readyState, changes: [], order: [] };
document.addEventListener('readystatechange', function () {
  readiness.changes.push(document.readyState);
}, false);
document.addEventListener('DOMContentLoaded', function () {
  readiness.order.push('DOMContentLoaded:' + document.readyState);
}, false);
window.addEventListener('load', function () {
  readiness.order.push('load:' + document.readyState);
}, false);
