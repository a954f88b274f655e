// application code arrives with its own change
