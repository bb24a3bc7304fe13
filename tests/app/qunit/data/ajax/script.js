window.loadedScriptValue = (window.loadedScriptValue || 0) + 41 + 1;
