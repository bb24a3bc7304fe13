function greeting() { return 'Hello from the sample application'; }
