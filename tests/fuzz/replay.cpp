/*
 * replay.cpp: runs the framebuffer fuzz target once over each file, or
 * each file in each directory, named on the command line, so that the
 * checked-in corpus is replayed by the ordinary test suite with any
 * compiler and without libFuzzer.
 */
/* A 32-bit readdir fails on a directory of 64-bit inode numbers without it. */
#define _FILE_OFFSET_BITS 64

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool
replay_file(const std::string &path)
{
	FILE *f = fopen(path.c_str(), "rb");
	if (f == nullptr) {
		perror(path.c_str());
		return false;
	}
	std::vector<uint8_t> data;
	int c;
	while ((c = getc(f)) != EOF)
		data.push_back(static_cast<uint8_t>(c));
	fclose(f);
	LLVMFuzzerTestOneInput(data.data(), data.size());
	return true;
}

}  // namespace

int
main(int argc, char *argv[])
{
	int count = 0;

	for (int i = 1; i < argc; i++) {
		struct stat st;
		if (stat(argv[i], &st) != 0) {
			perror(argv[i]);
			return 1;
		}
		if (!S_ISDIR(st.st_mode)) {
			if (!replay_file(argv[i]))
				return 1;
			count++;
			continue;
		}
		DIR *dir = opendir(argv[i]);
		if (dir == nullptr) {
			perror(argv[i]);
			return 1;
		}
		while (struct dirent *e = readdir(dir)) {
			if (e->d_name[0] == '.')
				continue;
			if (!replay_file(std::string(argv[i]) + "/" + e->d_name))
				return 1;
			count++;
		}
		closedir(dir);
	}
	printf("replayed %d inputs\n", count);
	return count > 0 ? 0 : 1;
}
