// The vault digest against OpenSSL's MD5 on the same buffers: both run the same compression function.
#include "DigestEngine.h"
#include "RatioReport.h"

#include <openssl/evp.h>

#include <QByteArray>

namespace {

QByteArray Buffer(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
    return bytes;
}

void DigestEngine(benchmark::State& state)
{
    const QByteArray buffer = Buffer(state.range(0));
    TDigestEngine engine;
    engine.SetAutoComplete(true);
    for (auto _ : state) {
        engine.Reset();
        benchmark::DoNotOptimize(engine.DigestString(buffer));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void OpenSslMd5(benchmark::State& state)
{
    const QByteArray buffer = Buffer(state.range(0));
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex2(context, md5, nullptr);
        EVP_DigestUpdate(context, buffer.constData(), static_cast<std::size_t>(buffer.size()));
        EVP_DigestFinal_ex(context, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    EVP_MD_free(md5);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(DigestEngine)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslMd5)->Arg(64 << 10)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Throughput ratio: OpenSSL's time over ours.
    return RatioReport::Run(
        argc, argv,
        {
            {"digest throughput vs MD5, 64 KiB", "OpenSslMd5/65536", "DigestEngine/65536", 0.9, false},
            {"digest throughput vs MD5, 4 MiB", "OpenSslMd5/4194304", "DigestEngine/4194304", 0.9, false},
        });
}
