// demonstration data arrives with its own change
