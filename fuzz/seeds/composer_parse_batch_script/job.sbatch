#!/bin/bash
#SBATCH --job-name=train
#SBATCH -p gpu
#SBATCH --time=1-02:00:00
#SBATCH --nodes=2 --ntasks-per-node=4
#SBATCH --mem=16G
#SBATCH --gres=gpu:a100:2
#SBATCH --output=/tmp/%x-%j.out
#SBATCH --mail-type=END,FAIL
#SBATCH --array=1-10%2
module load cuda
srun python train.py "$@"
