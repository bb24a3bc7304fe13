// Written into the page by document.write while it was parsed: it runs before the script after
// the one that wrote it.
window.writtenScriptRan = true;
