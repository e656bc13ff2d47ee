// The front ends come here.
